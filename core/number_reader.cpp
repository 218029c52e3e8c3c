// The whole-word number reader (see number_reader.h).
#include "core/number_reader.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>

#include "core/error_code.h"

namespace velorn {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The word without a leading '+' (from_chars takes none), or an empty view when the '+' is
// followed by another sign.
std::string_view WithoutPlus(std::string_view word) {
  // Only one leading '+' is stripped. "++5" and "+-5" give an empty view, which ReadWhole refuses;
  // otherwise from_chars would read "+-5" as -5 once the '+' was gone.
  if (word.empty() || word.front() != '+') return word;
  word.remove_prefix(1);
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) return {};
  return word;
}

// The trace file (see TracingNumbers), opened at the first number read; null when off.
std::FILE* TraceFile() {
  // The static initializer runs once, at the first call, so the variable is read only then. Unset
  // or empty, tracing stays off for the whole process. The file is opened for appending, so the
  // lines of several processes, told apart by their pid field, gather in one list.
  static std::FILE* const file = [] {
    const char* name = std::getenv("VELORN_NUMBER_TRACE");
    return name != nullptr && *name != '\0' ? std::fopen(name, "a") : nullptr;
  }();
  return file;
}

std::string& SourceName() {
  // Per thread: "-" means no NumberSource is active on this thread; NumberSource swaps a name in
  // and restores the one before it.
  thread_local std::string name = "-";
  return name;
}

std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

// The source named last on any thread: that of the worker threads a reader starts.
std::string& LastSource() {
  // Shared by all threads: NumberSource writes it and Trace reads it, both under TraceMutex. It is
  // used for a thread whose own name is still "-".
  static std::string name = "-";
  return name;
}

// Callers check TraceFile() first. Tabs and newlines in the word become spaces, so a word can
// never split the four tab-separated fields. Each line is flushed as soon as it is written.
void Trace(std::string_view source, std::string_view word, bool taken) {
  const std::lock_guard<std::mutex> lock(TraceMutex());
  std::string line = std::to_string(getpid()) + "\t";
  line.append(source == "-" ? std::string_view(LastSource()) : source).append("\t");
  for (const char c : word) line.push_back(c == '\t' || c == '\n' ? ' ' : c);
  line.append(taken ? "\t1\n" : "\t0\n");
  std::fputs(line.c_str(), TraceFile());
  std::fflush(TraceFile());
}

template <class T>
bool ReadWhole(std::string_view word, T& value);

template <class T>
bool ReadTraced(std::string_view word, T& value) {
  // The word is read before it is traced, so the line records the verdict.
  const bool taken = ReadWhole(word, value);
  if (TraceFile() != nullptr) Trace(SourceName(), word, taken);
  return taken;
}

template <class T>
bool ReadWhole(std::string_view word, T& value) {
  word = WithoutPlus(word);
  if (word.empty()) return false;
  const char* const end = word.data() + word.size();
  // The word is read into a local, so `value` stays untouched on any refusal.
  T read{};
  const auto [next, error] = std::from_chars(word.data(), end, read);
  // Trailing text refuses the word: "0.2mm" stops at 'm', "1,5" at ','. A word with no number at
  // all fails here too, since from_chars then leaves `next` at the start.
  if (next != end) return false;
  if constexpr (std::is_floating_point_v<T>) {
    // A number too small for the type ("1e-400") is read as what it rounds to, 0 or a
    // denormal; one too large stays refused below.
    if (error == std::errc::result_out_of_range)
      read = static_cast<T>(std::strtod(std::string(word).c_str(), nullptr));
    else if (error != std::errc())
      return false;
  } else if (error != std::errc()) {
    return false;
  }
  // from_chars accepts "inf" and "nan" for floating types, and strtod gives infinity for an
  // overflowing word such as "1e400". Both are refused here.
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(read)) return false;
  value = read;
  return true;
}

template <class T>
bool ReadFileNumber(std::FILE* file, T& value, std::string_view separators, std::string* out) {
  std::string word;
  ReadFileWord(file, word, separators);
  // ReadFileWord keeps kMaxFileWord + 1 characters of a longer word. Such a word has size 256 and
  // is refused, never read from its cut front.
  const bool taken = word.size() <= kMaxFileWord && ReadWhole(word, value);
  if (TraceFile() != nullptr) {
    // The open file's own name.
    char path[4096];
    // readlink does not end the text with a null, so only `size` bytes are used. Where it fails,
    // the thread's NumberSource name stands in.
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(file));
    const ssize_t size = readlink(link.c_str(), path, sizeof path - 1);
    Trace(size > 0 ? std::string_view(path, static_cast<std::size_t>(size)) : SourceName(), word,
          taken);
  }
  // The word is moved out only after Trace has used it.
  if (out != nullptr) *out = std::move(word);
  return taken;
}

template <class T>
bool ReadStateWord(DiagnosticStream& diag, int code, std::FILE* file, const std::string& name,
                   T& value, std::string_view separators) {
  std::string word;
  if (ReadFileNumber(file, value, separators, &word)) return true;
  // Only an overlong word is fatal. Any other refused word returns false, and the caller names it.
  if (word.size() > kMaxFileWord)
    ThrowFatal(diag, code, "FATAL: the state file ", name, " holds the word \"",
               word.substr(0, kMaxFileWord), "...\", longer than ", kMaxFileWord,
               " characters: no number");
  return false;
}

}  // namespace

// A separator that ends a word is pushed back with ungetc for the caller to consume. A call made
// while it is still next skips no separator and returns true with an empty word.
bool ReadFileWord(std::FILE* file, std::string& word, std::string_view separators) {
  word.clear();
  int c = std::fgetc(file);
  while (c != EOF && IsNumberBlank(static_cast<char>(c))) c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && !IsNumberBlank(static_cast<char>(c)) &&
         separators.find(static_cast<char>(c)) == std::string_view::npos) {
    // Characters beyond kMaxFileWord + 1 are read and dropped, so the whole word is consumed.
    if (word.size() <= kMaxFileWord) word.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  return true;
}

bool ReadNumber(std::FILE* file, double& value, std::string_view separators, std::string* word) {
  return ReadFileNumber(file, value, separators, word);
}
bool ReadNumber(std::FILE* file, int& value, std::string_view separators, std::string* word) {
  return ReadFileNumber(file, value, separators, word);
}

bool ReadStateNumber(DiagnosticStream& diag, int code, std::FILE* file, const std::string& name,
                     double& value, std::string_view separators) {
  return ReadStateWord(diag, code, file, name, value, separators);
}
bool ReadStateNumber(DiagnosticStream& diag, int code, std::FILE* file, const std::string& name,
                     int& value, std::string_view separators) {
  return ReadStateWord(diag, code, file, name, value, separators);
}

std::size_t WordEnd(std::string_view text, std::size_t start, std::string_view separators) {
  std::size_t end = start;
  while (end < text.size() && !IsNumberBlank(text[end])) {
    const char c = text[end];
    // With kItemSeparators, "0,05)" ends at 4: the comma before '0' stays in the word, and ')'
    // ends it. "0.05,x" also ends at 4. A `start` at a separator gives an empty word.
    if (separators.find(c) != std::string_view::npos &&
        !(c == ',' && end + 1 < text.size() && IsDigit(text[end + 1])))
      break;
    ++end;
  }
  return end;
}

bool ReadNumber(std::string_view word, double& value) {
  return ReadTraced(word, value);
}
bool ReadNumber(std::string_view word, float& value) {
  return ReadTraced(word, value);
}
bool ReadNumber(std::string_view word, int& value) {
  return ReadTraced(word, value);
}
bool ReadNumber(std::string_view word, long& value) {
  return ReadTraced(word, value);
}
bool ReadNumber(std::string_view word, long long& value) {
  return ReadTraced(word, value);
}

bool TracingNumbers() {
  return TraceFile() != nullptr;
}

// With tracing off nothing is set and the destructor does nothing.
NumberSource::NumberSource(std::string_view name) {
  if (!TracingNumbers()) return;
  previous_ = SourceName();
  SourceName() = std::string(name);
  const std::lock_guard<std::mutex> lock(TraceMutex());
  LastSource() = std::string(name);
  set_ = true;
}

// This restores only this thread's name, so an object must end on the thread that made it, inner
// ones first. LastSource keeps the last name set.
NumberSource::~NumberSource() {
  if (set_) SourceName() = previous_;
}

// "-.5" and "7x" are true; "+x", "-" and ".e" are false.
bool BeginsLikeNumber(std::string_view word) {
  std::size_t at = 0;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
  if (at < word.size() && word[at] == '.') ++at;
  return at < word.size() && IsDigit(word[at]);
}

std::string NumberProblem(std::string_view word) {
  std::string_view bare = word;
  if (!bare.empty() && (bare.front() == '+' || bare.front() == '-')) bare.remove_prefix(1);
  std::string lower(bare);
  // OR with 0x20 lowercases ASCII letters, so "INF" and "NaN" match. Other characters may change,
  // but they are only compared with these three words.
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  if (lower == "nan" || lower == "inf" || lower == "infinity") return "is not a finite number";
  if (!BeginsLikeNumber(word)) return std::string();
  double value = 0;
  if (!ReadWhole(word, value)) {
    // A number written whole but beyond the range of a double ("1e999") is read as infinite.
    const std::string_view digits = WithoutPlus(word);
    const char* const end = digits.data() + digits.size();
    // "1e999" fails ReadWhole at the finiteness test. A second from_chars tells it apart from
    // trailing text: it gives out of range with the whole word consumed.
    const auto [next, error] = std::from_chars(digits.data(), end, value);
    if (next == end && error == std::errc::result_out_of_range) return "is not a finite number";
    return "is no number: a number must be followed by a blank or the end of the line (a "
           "decimal comma, or a unit written onto the number, is not read)";
  }
  // Here the word reads as a finite double that an integer reader refused. "2.5" is not whole.
  // "3e9" exceeds 2147483647. "4.0" and "1e3" are whole and in range, but from_chars for an
  // integer stops at '.' or 'e'.
  if (value != std::floor(value)) return "is not a whole number";
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<int>::max()))
    return "lies outside the range of a whole number";
  return "must be a whole number written in digits";
}

}  // namespace velorn
