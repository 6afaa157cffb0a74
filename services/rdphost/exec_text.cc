/*
 * Reads the text of a RemoteApp exec order: AliasOf pulls a key name out of "||alias", and
 * SplitCommandLine breaks an argument string into words by the Windows quoting rules, each within
 * fixed size bounds.
 */
#include "services/rdphost/exec_text.h"

namespace zelt::rdphost {

std::string AliasOf(const std::string& program) {
  // "||calc" gives "calc", while "||" alone gives "" because at least one byte must follow the
  // prefix.
  if (program.size() < 3 || program.compare(0, 2, "||") != 0) return "";
  std::string alias = program.substr(2);
  if (alias.size() > 260) return "";
  for (unsigned char c : alias) {
    if (c < 0x20 || c == 0x7F || c == '\\') return "";
  }
  return alias;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size() && words.size() < 256; ++i) {
    char c = line[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      // Three backslashes before a quote give one backslash and a literal quote; two give one
      // backslash and toggle quoting; a run with no quote after it, as in C:\dir\, is kept whole.
      if (i < line.size() && line[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        word.append(n, '\\');
        // Steps back so the loop's own ++i lands on the character after the backslashes instead of
        // skipping it.
        --i;
      }
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word && words.size() < 256) words.push_back(word);
  return words;
}

}  // namespace zelt::rdphost
