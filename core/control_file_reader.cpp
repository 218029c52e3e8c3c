// ControlFileReader: line storage, cursor movement and the typed value scanners.
#include "core/control_file_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>
#include <utility>

#include "core/diagnostic_stream.h"
#include "core/number_reader.h"

namespace velorn {
namespace {

// White space of formatted input (line ends are never inside a stored line).
bool IsSpace(char c) {
  // Line ends are left out because OpenText splits on '\n', so a stored line never holds one; '\r'
  // counts as a blank, which drops the carriage return that a CRLF file leaves at the end of each
  // line.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Returns the first index at or after `pos` that is not a blank, or text.size() when only blanks
// follow or `pos` is already past the end.
std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// `pos` moves past the word only when the whole word reads as a T, so a failed scan leaves it
// where it was and the same word can be tried again as another type.
template <class T>
bool ScanNumber(std::string_view text, std::size_t& pos, T& value, std::string_view separators) {
  const std::size_t start = SkipBlanks(text, pos);
  const std::size_t end = WordEnd(text, start, separators);
  if (end == start || !ReadNumber(text.substr(start, end - start), value)) return false;
  pos = end;
  return true;
}

// The held compiled text of the running run: its name and content.
struct HeldText {
  // Release compares against this, so only the reader that holds the text can clear it.
  const HeldControlText* holder = nullptr;
  std::string name;
  std::string text;
};
// A single held text per program: a later Hold replaces the earlier one, whoever held it.
HeldText& Held() {
  static HeldText held;
  return held;
}

}  // namespace

void HeldControlText::Hold(const std::string& name, std::string text) {
  Held() = HeldText{this, name, std::move(text)};
}

void HeldControlText::Release() {
  // A reader that never held the text, or lost it to a later Hold, leaves the current hold alone.
  if (Held().holder == this) Held() = HeldText{};
}

bool ScanValue(std::string_view text, std::size_t& pos, int& value, std::string_view separators) {
  return ScanNumber(text, pos, value, separators);
}

bool ScanValue(std::string_view text, std::size_t& pos, long& value, std::string_view separators) {
  return ScanNumber(text, pos, value, separators);
}

bool ScanValue(std::string_view text, std::size_t& pos, double& value,
               std::string_view separators) {
  return ScanNumber(text, pos, value, separators);
}

// A word has no type check; it fails only when it is empty (only blanks left, or a separator right
// at the start), and then `pos` is unchanged.
bool ScanValue(std::string_view text, std::size_t& pos, std::string& word,
               std::string_view separators) {
  const std::size_t start = SkipBlanks(text, pos);
  const std::size_t end = WordEnd(text, start, separators);
  if (end == start) return false;
  word = std::string(text.substr(start, end - start));
  pos = end;
  return true;
}

// Returns the word only when it does not read as a number and NumberProblem still reports a
// problem for it, else empty; `pos` is taken by value and is not moved.
std::string NumberLikeWordAt(std::string_view text, std::size_t pos, std::string_view separators) {
  const std::size_t start = SkipBlanks(text, pos);
  const std::string_view word = text.substr(start, WordEnd(text, start, separators) - start);
  double value = 0;
  if (ReadNumber(word, value) || NumberProblem(word).empty()) return std::string();
  return std::string(word);
}

std::string LabelInSection(const std::string& label, const std::string& section) {
  // Example: label "name  " with section "[soil]" gives "name [soil]"; label "a\n" keeps its line
  // end and gives "a\n[soil]"; a label of blanks alone gives "[soil]".
  if (section.empty() || label.empty() || !(IsSpace(label.back()) || label.back() == '\n'))
    return label;
  // The blanks before the name become one; after a line end the name begins the next line.
  const std::size_t end = label.find_last_not_of(" \t");
  const std::string words = end == std::string::npos ? std::string() : label.substr(0, end + 1);
  return words.empty() || words.back() == '\n' ? words + section : words + " " + section;
}

bool ControlFileReader::Open(const std::string& path, DiagnosticStream* diag) {
  Close();
  // A held text of the same name wins, and the file system is not touched at all.
  if (!path.empty() && path == Held().name) {
    OpenText(Held().text);
  } else {
    // Only a regular file is a control file: a directory opens as a stream that yields
    // nothing, and a device such as /dev/zero would be read until memory runs out.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxControlFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    // Binary mode keeps each '\r', which the scanners then treat as a blank.
    content << in.rdbuf();
    if (in.bad()) return false;
    OpenText(content.str());
  }
  // Set after OpenText, which writes "(text)", so warnings and later messages name the real path.
  path_ = path;
  source_.emplace(path);
  if (diag != nullptr) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // An overlong line is only warned about; it stays stored in full and is read as usual.
      if (lines_[i].size() <= kMaxControlLineLength) continue;
      *diag << "WARNING: line " << static_cast<unsigned long>(i + 1) << " of control file " << path
            << " is longer than " << static_cast<unsigned long>(kMaxControlLineLength)
            << " characters[end-entry]";
    }
  }
  return true;
}

// Empty text gives no lines, a final '\n' adds no empty last line, and "a\n\nb" gives three lines
// with an empty middle one.
void ControlFileReader::OpenText(std::string_view text) {
  lines_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines_.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  path_ = "(text)";
  cursor_ = Position{};
  open_ = true;
}

void ControlFileReader::Close() {
  source_.reset();
  lines_.clear();
  cursor_ = Position{};
  path_.clear();
  open_ = false;
}

// On false the cursor stays on line lines_.size(), column 0, so later reads fail at once instead
// of indexing past the lines.
bool ControlFileReader::SkipSpace() {
  while (cursor_.line < lines_.size()) {
    const std::string& line = lines_[cursor_.line];
    cursor_.column = SkipBlanks(line, cursor_.column);
    if (cursor_.column < line.size()) return true;
    ++cursor_.line;
    cursor_.column = 0;
  }
  cursor_.column = 0;
  return false;
}

bool ControlFileReader::AtEnd() {
  // The cursor is restored, so asking does not consume blanks or empty lines.
  const Position saved = cursor_;
  const bool at_end = !SkipSpace();
  cursor_ = saved;
  return at_end;
}

// Only the exact first word of a line matches; when none does, the cursor goes to the end so that
// every later read fails.
bool ControlFileReader::FindHeader(const std::string& header) {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::size_t pos = 0;
    std::string first;
    if (ScanValue(lines_[i], pos, first) && first == header) {
      cursor_ = Position{i + 1, 0};
      return true;
    }
  }
  cursor_ = Position{lines_.size(), 0};
  return false;
}

std::string ControlFileReader::Section() const {
  // Counts down from the line before the cursor; the min keeps a cursor past the last line in
  // range, and a word must hold at least one character inside its brackets, so "[]" is skipped.
  for (std::size_t i = std::min(cursor_.line, lines_.size()); i-- > 0;) {
    std::size_t pos = 0;
    std::string first;
    if (ScanValue(lines_[i], pos, first) && first.size() > 2 && first.front() == '[' &&
        first.back() == ']')
      return first;
  }
  return {};
}

template <class T>
bool ControlFileReader::ReadTyped(T& value) {
  // On failure `value` is untouched, though SkipSpace may already have moved the cursor past
  // blanks.
  if (!SkipSpace()) return false;
  const std::string& line = lines_[cursor_.line];
  std::size_t pos = cursor_.column;
  T read{};
  if (!ScanValue(line, pos, read)) return false;
  cursor_.column = pos;
  value = std::move(read);
  return true;
}

bool ControlFileReader::Read(int& value) {
  return ReadTyped(value);
}
bool ControlFileReader::Read(long& value) {
  return ReadTyped(value);
}
bool ControlFileReader::Read(double& value) {
  return ReadTyped(value);
}
bool ControlFileReader::Read(std::string& word) {
  return ReadTyped(word);
}

// Words here are split by blanks only, not by separators, so the count can differ from what
// successive Read calls would take.
std::size_t ControlFileReader::WordsLeft() const {
  std::size_t words = 0;
  for (std::size_t i = cursor_.line; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    std::size_t pos = i == cursor_.line ? cursor_.column : 0;
    for (;;) {
      pos = SkipBlanks(line, pos);
      if (pos >= line.size()) break;
      ++words;
      while (pos < line.size() && !IsSpace(line[pos])) ++pos;
    }
  }
  return words;
}

std::string ControlFileReader::RestOfLine() {
  // The rest keeps its leading blanks, and the cursor moves to the next line even when the rest is
  // empty.
  if (cursor_.line >= lines_.size()) return std::string();
  const std::string& line = lines_[cursor_.line];
  std::string rest = cursor_.column < line.size() ? line.substr(cursor_.column) : std::string();
  ++cursor_.line;
  cursor_.column = 0;
  return rest;
}

}  // namespace velorn
