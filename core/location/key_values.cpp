// SPDX-License-Identifier: MIT
#include "core/location/key_values.h"

#include <optional>

#include "core/support/text.h"

namespace torvane::location {
namespace {

// Deeper blocks are read into the deepest kept one: a hostile file cannot make the tree, or
// the recursion that frees it, as deep as the file is long.
constexpr std::size_t max_depth = 64;

// Open and close tokens carry empty text.
struct Token {
  enum class Kind { text, open, close } kind;
  std::string text;
};

class Tokens {
 public:
  explicit Tokens(std::string_view text) : rest_(text) {}

  // Loops because bare tokens starting with '[' are dropped and reading goes on. An unterminated
  // quote ends the stream, since quoted_text empties the rest.
  std::optional<Token> next() {
    for (;;) {
      skip_space_and_comments();
      if (rest_.empty()) return std::nullopt;
      const char c = rest_.front();
      if (c == '{' || c == '}') {
        rest_.remove_prefix(1);
        return Token{c == '{' ? Token::Kind::open : Token::Kind::close, {}};
      }
      if (c == '"') {
        if (auto text = quoted_text()) return Token{Token::Kind::text, std::move(*text)};
        return std::nullopt;
      }
      std::string bare = bare_text();
      // A platform condition such as [$WIN32] belongs to the pair before it.
      if (!bare.starts_with('[')) return Token{Token::Kind::text, std::move(bare)};
    }
  }

 private:
  void skip_space_and_comments() {
    for (;;) {
      rest_.remove_prefix(leading_unicode_space(rest_));
      // The comment is cut up to the newline, which the next pass of the loop removes as space.
      if (!rest_.starts_with("//")) return;
      const auto end = rest_.find('\n');
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    }
  }

  // The text between quotation marks; absent when the closing mark never comes.
  std::optional<std::string> quoted_text() {
    std::string out;
    for (std::size_t i = 1; i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (c == '"') {
        rest_.remove_prefix(i + 1);
        return out;
      }
      if (c == '\\' && i + 1 < rest_.size() && (rest_[i + 1] == '"' || rest_[i + 1] == '\\')) {
        out.push_back(rest_[++i]);
        continue;
      }
      out.push_back(c);
    }
    rest_ = {};
    return std::nullopt;
  }

  std::string bare_text() {
    std::size_t end = 0;
    // Stops at a quote, a brace or space. Since next() has already skipped space and handled
    // quotes and braces, at least one character is always taken, so the token loop always
    // advances.
    while (end < rest_.size() && rest_[end] != '"' && rest_[end] != '{' && rest_[end] != '}' &&
           leading_unicode_space(rest_.substr(end)) == 0) {
      ++end;
    }
    std::string out(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return out;
  }

  std::string_view rest_;
};

// Collects matching leaf values at every depth, in document order; empty values are left out.
// Recursion is bounded by the depth cap of read_key_values.
void collect_values(const std::vector<KeyValue>& pairs, std::string_view key,
                    std::vector<std::string>& values) {
  for (const KeyValue& pair : pairs) {
    if (pair.block) {
      collect_values(pair.children, key, values);
    } else if (pair.key == key && !pair.value.empty()) {
      values.push_back(pair.value);
    }
  }
}

}  // namespace

// A text token after a pending key makes a pair; otherwise it becomes the key. An open brace
// starts a block named by the pending key, or "" without one.
std::vector<KeyValue> read_key_values(std::string_view text) {
  // open.front() is the document itself; each later entry a block still open.
  std::vector<KeyValue> open(1);
  std::size_t ignored_opens = 0;
  const auto close_block = [&] {
    KeyValue done = std::move(open.back());
    open.pop_back();
    open.back().children.push_back(std::move(done));
  };

  Tokens tokens(text);
  std::optional<std::string> key;
  while (auto token = tokens.next()) {
    switch (token->kind) {
      case Token::Kind::text:
        if (!key) {
          key = std::move(token->text);
        } else {
          open.back().children.push_back(KeyValue{std::move(*key), std::move(token->text), {}});
          key.reset();
        }
        break;
      case Token::Kind::open:
        // The document plus 64 blocks fills `open` to 65 entries. A further '{' is only counted,
        // and its matching '}' uncounts it, so the deeper content lands in the 64th block.
        if (open.size() > max_depth) {
          ++ignored_opens;
        } else {
          open.push_back(KeyValue{key.value_or(""), {}, {}, true});
        }
        // Clears the key so the block's name is not reused as the first key inside it.
        key.reset();
        break;
      case Token::Kind::close:
        // A key left without a value before '}' is dropped. A surplus '}' at the top level is
        // ignored.
        key.reset();
        if (ignored_opens > 0) {
          --ignored_opens;
        } else if (open.size() > 1) {
          close_block();
        }
        break;
    }
  }
  while (open.size() > 1) close_block();
  // The document entry's children are the top-level pairs and blocks; blocks left open at the end
  // were closed into them just above.
  return std::move(open.front().children);
}

// Never fails as shown: malformed text yields whatever pairs were read, and a missing key yields
// an empty list.
std::expected<std::vector<std::string>, Error> quoted_values(std::string_view text,
                                                             std::string_view key) {
  std::vector<std::string> values;
  collect_values(read_key_values(text), key, values);
  return values;
}

}  // namespace torvane::location
