// Grid file formats: recognition, ASCII and binary layouts, opening with retries (see
// grid_formats.h).
#include "grids/grid_formats.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error_code.h"
#include "core/number_reader.h"
#include "core/output_files.h"
#include "core/string_helpers.h"

namespace velorn {
namespace {

// The first open plus five retries: at most five waits of 200 ms, so about one second of waiting
// before the sixth failure is fatal.
constexpr int kOpenAttempts = 6;
constexpr int kRetryWaitMs = 200;

// ---- Text scanning ---------------------------------------------------------------------------

// The white space that "%lf" and "%s" skip.
inline bool IsBlank(char c) {
  // Space and the characters 9 to 13 (tab, line feed, vertical tab, form feed, carriage return).
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// A word ends only at a blank or at `end`, so "1,2" or "3;" is one word and is read or refused
// whole.
inline const char* SkipWord(const char* p, const char* end) {
  while (p < end && !IsBlank(*p)) ++p;
  return p;
}

// Reads the word starting at p as a number (core/number_reader.h); on success p moves behind it.
inline bool ReadNumber(const char*& p, const char* end, double& value) {
  // The whole word goes to the number reader; on failure p is left at the start of the word, so
  // the caller's position still points at it.
  const char* const word_end = SkipWord(p, end);
  if (!velorn::ReadNumber(std::string_view(p, static_cast<std::size_t>(word_end - p)), value))
    return false;
  p = word_end;
  return true;
}

// Keys begin with a letter or underscore; a digit, sign or dot begins the data and so ends the
// header.
bool IsKeyStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Only ASCII letters are lowered, independent of the locale.
std::string LowerCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Header keys: the slot (0..5) that each fills, and whether it names a cell centre.
struct HeaderKey {
  const char* name;
  int slot;
  bool centre;
};
// Corner and centre spellings share a slot, so giving both xllcorner and xllcenter is reported as
// a key given twice.
constexpr HeaderKey kHeaderKeys[] = {
    {"ncols", 0, false},    {"nrows", 1, false},        {"xllcorner", 2, false},
    {"xllcenter", 2, true}, {"yllcorner", 3, false},    {"yllcenter", 3, true},
    {"cellsize", 4, false}, {"nodata_value", 5, false},
};
// Only the five required slots need a name for the "no ..." message; a missing xllcenter is
// reported as "no xllcorner".
constexpr const char* kSlotNames[] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize"};

// Matching ignores case: "NCOLS", "NCols" and "ncols" all find the first entry.
const HeaderKey* FindHeaderKey(std::string_view word) {
  const std::string lower = LowerCopy(word);
  for (const HeaderKey& key : kHeaderKeys)
    if (lower == key.name) return &key;
  return nullptr;
}

// `pair` is the 1-based number of the key/value pair at which parsing stopped; all other fields
// keep their defaults.
AsciiHeaderResult HeaderFailure(int pair, std::string reason) {
  AsciiHeaderResult result;
  result.failed_pair = pair;
  result.reason = std::move(reason);
  return result;
}

// memcpy reads values at any alignment, in the machine's own byte order.
template <class T>
T LoadValue(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// ---- Waiting between open attempts -----------------------------------------------------------

std::mutex g_sleep_mutex;
// When empty, WaitBeforeRetry really sleeps; SetOpenRetrySleep replaces it.
OpenRetrySleep g_sleep;

void RealSleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void WaitBeforeRetry(int milliseconds) {
  // The function is copied under the lock and called outside it, so a long wait does not hold the
  // mutex and a sleep that calls SetOpenRetrySleep cannot deadlock.
  OpenRetrySleep sleep;
  {
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    sleep = g_sleep;
  }
  if (sleep)
    sleep(milliseconds);
  else
    RealSleep(milliseconds);
}

}  // namespace

// ---- Recognition -----------------------------------------------------------------------------

// The bytes some editors put before the text of a file they save as UTF-8.
constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

GridFileType DetectGridFileType(const unsigned char* lead, std::size_t size) {
  const auto starts = [&](std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(lead + at, text, length) == 0;
  };
  // Classic netCDF starts with "CDF"; netCDF-4 files start with the HDF5 signature, whose "HDF"
  // sits at offset 1.
  if (starts(0, "CDF") || starts(1, "HDF")) return kGridNetcdf;
  // After a byte order mark the ASCII check starts at byte 3; only "ncol" or "NCOL" match, so
  // "Ncols" is not recognised here.
  const std::size_t text = starts(0, kUtf8ByteOrderMark) ? std::strlen(kUtf8ByteOrderMark) : 0;
  if (starts(text, "ncol") || starts(text, "NCOL")) return kGridAscii;
  // The sixth header value (index 5) must equal the marker; doubles are tried before singles, and
  // a lead too short for a double header is tested only as singles.
  if (size >= kBinaryHeaderValues * sizeof(double) &&
      LoadValue<double>(lead + 5 * sizeof(double)) == kBinaryNodataMarker)
    return kGridBinaryDouble;
  if (size >= kBinaryHeaderValues * sizeof(float) &&
      LoadValue<float>(lead + 5 * sizeof(float)) == static_cast<float>(kBinaryNodataMarker))
    return kGridBinarySingle;
  if (starts(0, "GIF8")) return kGridGif;
  return kGridUnknown;
}

// `lead` must hold kBinaryHeaderValues values of the chosen width; singles are widened to double.
std::array<double, kBinaryHeaderValues> DecodeBinaryHeader(const unsigned char* lead,
                                                           bool double_precision) {
  std::array<double, kBinaryHeaderValues> header{};
  for (int i = 0; i < kBinaryHeaderValues; ++i) {
    header[i] = double_precision ? LoadValue<double>(lead + i * sizeof(double))
                                 : static_cast<double>(LoadValue<float>(lead + i * sizeof(float)));
  }
  return header;
}

// ---- ASCII -----------------------------------------------------------------------------------

AsciiHeaderResult ParseAsciiHeader(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  // data_offset still counts from the start of `text`, byte order mark included.
  if (text.starts_with(kUtf8ByteOrderMark)) p += std::strlen(kUtf8ByteOrderMark);
  AsciiHeaderResult result;
  std::array<bool, 6> given{};
  std::array<bool, 6> centre{};
  int pairs = 0;
  // At most six pairs are read; a seventh key stays at p and becomes the first data word.
  while (pairs < 6) {
    p = SkipBlanks(p, end);
    if (p == end || !IsKeyStart(*p)) break;  // the first value: the header is over
    const int pair = pairs + 1;
    const char* word_end = SkipWord(p, end);
    const std::string_view word(p, static_cast<std::size_t>(word_end - p));
    const HeaderKey* key = FindHeaderKey(word);
    if (key == nullptr) return HeaderFailure(pair, "unknown key " + std::string(word));
    if (given[key->slot]) return HeaderFailure(pair, "key " + std::string(word) + " given twice");
    p = SkipBlanks(word_end, end);
    double value = 0;
    if (!ReadNumber(p, end, value))
      return HeaderFailure(pair, "no number after " + std::string(word));
    result.values[key->slot] = value;
    given[key->slot] = true;
    centre[key->slot] = key->centre;
    pairs = pair;
  }
  // Slots 0 to 4 are required; the failure names the pair after the last one read, e.g. a header
  // of only ncols and nrows fails at pair 3 with "no xllcorner".
  for (int slot = 0; slot < 5; ++slot)
    if (!given[slot]) return HeaderFailure(pairs + 1, std::string("no ") + kSlotNames[slot]);
  if (!given[5]) result.values[5] = kAsciiDefaultNodata;
  // Done after the loop so key order does not matter: xllcenter 100.5 with cellsize 1 gives a
  // corner of 100.
  for (int slot = 2; slot <= 3; ++slot)
    if (centre[slot]) result.values[slot] -= result.values[4] / 2.0;
  // Points at the first data word, or at the end when no data follow the header.
  result.data_offset = static_cast<std::size_t>(p - begin);
  return result;
}

namespace {

// The cell that the next number of an ASCII grid goes to, carried from one piece of text to the
// next; cells equal to `from` become `to` (never when `from` is not a number).
class AsciiCellCursor {
 public:
  // Rows and columns are 1-based: the first number goes to target[1][1].
  AsciiCellCursor(int64_t rows, int64_t cols, double** target, double from, double to)
      : rows_(rows), cols_(cols), target_(target), from_(from), to_(to) {
    StartRow();
  }

  bool Done() const { return row_ > rows_; }

  // Reads the numbers of [p, end), which must not cut a word, until the text or the cells are
  // used up; false at a word that is no number (the cursor stays at its cell). The loop works
  // on locals, which a store to a cell cannot alias.
  bool Parse(const char*& p, const char* end) {
    int64_t row = row_, col = col_;
    double* cells = cells_;
    const double from = from_, to = to_;
    double scratch = 0;
    bool read = true;
    while (row <= rows_) {
      p = SkipBlanks(p, end);
      if (p == end) break;
      // Without a target row the number is read into scratch, so counts and syntax are checked
      // without storing anything.
      double& cell = cells != nullptr ? cells[col] : scratch;
      if (!ReadNumber(p, end, cell)) {
        read = false;
        break;
      }
      // With `from` NaN no cell ever compares equal, so no value is replaced.
      if (cell == from) cell = to;
      // After cols_ numbers the row advances; once past rows_, cells becomes null and the loop
      // ends.
      if (++col > cols_) {
        col = 1;
        ++row;
        cells = target_ != nullptr && row <= rows_ ? target_[row] : nullptr;
      }
    }
    row_ = row;
    col_ = col;
    cells_ = cells;
    return read;
  }

  // The result when the text ended here (`rest` not blank: more than the cells).
  AsciiCellResult Finish(bool rest) const {
    AsciiCellResult result;
    if (!Done()) {
      result.ok = false;
      result.row = row_;
      result.col = col_;
    } else if (rest) {
      result.ok = false;
      result.trailing = true;
      result.row = rows_;
      result.col = cols_;
    }
    return result;
  }

 private:
  void StartRow() {
    col_ = 1;
    cells_ = target_ != nullptr && row_ <= rows_ ? target_[row_] : nullptr;
  }

  int64_t rows_, cols_;
  double** target_;
  double from_, to_;
  int64_t row_ = 1;
  int64_t col_ = 1;
  double* cells_ = nullptr;
};

}  // namespace

AsciiCellResult ParseAsciiCells(std::string_view text, std::size_t offset, int64_t rows,
                                int64_t cols, double** target) {
  const char* const end = text.data() + text.size();
  // An offset beyond the text is clamped, which leaves no data and reports cell 1,1 as missing.
  const char* p = text.data() + std::min(offset, text.size());
  AsciiCellCursor cursor(rows, cols, target, std::nan(""), 0);
  cursor.Parse(p, end);
  return cursor.Finish(SkipBlanks(p, end) != end);
}

AsciiCellResult ParseAsciiCellStream(std::string_view start, const AsciiTextSource& more,
                                     int64_t rows, int64_t cols, double** target, double from,
                                     double to, std::size_t buffer_bytes) {
  AsciiCellCursor cursor(rows, cols, target, from, to);
  // The buffer holds at least the whole start text; `more` returns 0 only at the end of the input.
  std::vector<char> buffer(std::max(buffer_bytes, start.size()));
  std::memcpy(buffer.data(), start.data(), start.size());
  std::size_t filled = start.size();
  bool at_end = false;
  for (;;) {
    while (!at_end && filled < buffer.size()) {
      const std::size_t got = more(buffer.data() + filled, buffer.size() - filled);
      at_end = got == 0;
      filled += got;
    }
    const char* const begin = buffer.data();
    const char* end = begin + filled;
    // Only whole words are parsed: the tail after the last blank waits for the next piece.
    if (!at_end) {
      while (end > begin && !IsBlank(end[-1])) --end;
      // A single word filling the whole buffer is never parsed: it counts as trailing text after a
      // full grid, otherwise the current cell is reported as missing.
      if (end == begin) return cursor.Finish(cursor.Done());  // a word that fills the buffer
    }
    const char* p = begin;
    if (!cursor.Parse(p, end)) return cursor.Finish(false);
    // The check covers the kept tail too, so a partial word after the last cell is trailing text.
    if (cursor.Done() && SkipBlanks(p, begin + filled) != begin + filled)
      return cursor.Finish(true);
    if (at_end) return cursor.Finish(false);
    // `filled` becomes the length of the carried tail, which the next reads extend.
    filled = static_cast<std::size_t>(begin + filled - end);
    std::memmove(buffer.data(), end, filled);
  }
}

std::string CheckGridHeader(const GridHeader6& header) {
  const double largest = std::numeric_limits<int32_t>::max();
  for (int i = 0; i < 2; ++i) {
    const double n = header[i];
    // The negated test also refuses NaN; counts must be whole numbers from 1 to the largest int32.
    if (!(n >= 1 && n <= largest) || n != std::floor(n))
      return std::string(i == 0 ? "ncols " : "nrows ") + FormatHeaderNumber(n) +
             " is not a number of cells";
  }
  if (!std::isfinite(header[2]) || !std::isfinite(header[3]))
    return "the lower-left corner is not a finite number";
  if (!(std::isfinite(header[4]) && header[4] > 0))
    return "cellsize " + FormatHeaderNumber(header[4]) + " is not above 0";
  if (!std::isfinite(header[5])) return "the nodata value is not a finite number";
  return {};
}

// Counts and corners are compared by their floors, so corners 100.3 and 100.7 agree; the cell size
// must match exactly after rounding to the file's precision.
bool IsRegularGrid(const GridHeader6& header, const GridGeometry& model, bool single_precision) {
  // The model's value as the file's header would hold it. The floors are compared as doubles:
  // a corner far outside the range of any integer type stays a valid (and unequal) number.
  const auto stored = [single_precision](double value) {
    return single_precision ? static_cast<double>(static_cast<float>(value)) : value;
  };
  return std::floor(header[0]) == model.ncols && std::floor(header[1]) == model.nrows &&
         std::floor(header[2]) == std::floor(stored(model.xll)) &&
         std::floor(header[3]) == std::floor(stored(model.yll)) &&
         header[4] == stored(model.cellsize);
}

// The header takes kBinaryHeaderValues values of the same width; a partial last value is dropped,
// e.g. 10 data bytes of width 4 give 2 values.
uint64_t BinaryValuesInFile(uint64_t file_bytes, uint64_t width) {
  const uint64_t header_bytes = kBinaryHeaderValues * width;
  return file_bytes < header_bytes ? 0 : (file_bytes - header_bytes) / width;
}

// ---- Writing ---------------------------------------------------------------------------------

std::string FormatHeaderNumber(double value) {
  const auto exact = [value](const std::string& text) {
    return std::strtod(text.c_str(), nullptr) == value;
  };
  // Six decimals first: 0.5 gives "0.500000"; 1e-7 gives "0.000000", which does not read back, so
  // general form is tried; infinities and NaN keep the fixed text.
  std::string text = FormatText("%.*lf", 6, value);
  if (exact(text) || !std::isfinite(value)) return text;
  // 17 significant digits always read back to the same double, so finite values leave the loop
  // with exact text.
  for (int precision = 15; precision <= 17; ++precision) {
    text = FormatText("%.*g", precision, value);
    if (exact(text)) break;
  }
  return text;
}

// Corner keys and tabs are written, so the text reads back through ParseAsciiHeader.
std::string FormatAsciiHeader(const GridGeometry& geometry) {
  std::string header = FormatText("ncols\t%d\nnrows\t%d\n", geometry.ncols, geometry.nrows);
  header += "xllcorner\t" + FormatHeaderNumber(geometry.xll) + "\n";
  header += "yllcorner\t" + FormatHeaderNumber(geometry.yll) + "\n";
  header += "cellsize\t" + FormatHeaderNumber(geometry.cellsize) + "\n";
  header += "nodata_value\t" + FormatHeaderNumber(geometry.nodata) + "\n";
  return header;
}

// ---- Input files -----------------------------------------------------------------------------

OpenRetrySleep SetOpenRetrySleep(OpenRetrySleep sleep) {
  std::lock_guard<std::mutex> lock(g_sleep_mutex);
  // The previous function is returned so that a caller can put it back.
  OpenRetrySleep previous = std::move(g_sleep);
  g_sleep = std::move(sleep);
  return previous;
}

void RefuseNetcdfFormOf(DiagnosticStream& diag, const std::string& name) {
  const std::string netcdf = name + ".nc";
  struct stat info {};
  // Nothing happens unless name.nc exists as a regular file; then the run stops.
  if (stat(netcdf.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  ThrowFatal(diag, kGridFormatCode, "FATAL: netCDF grid ", netcdf,
             " cannot be read here: netCDF files are read only as the grids of meteorological "
             "interpolation method 9; the grid ",
             name,
             " is not there, only its netCDF form (a run that writes WriteNetcdfGrids = 1 "
             "writes its grids and its state so): give this grid as an ASCII or binary grid, "
             "and write a state that a warm start is to read with WriteNetcdfGrids = 0");
}

FilePtr OpenGridFileWithRetries(DiagnosticStream& diag, const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    FilePtr file(OpenWithoutWaiting(name, "rb"));
    if (file) {
      struct stat info {};
      // A directory opens successfully but is refused at once, without retries.
      if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))
        ThrowFatal(diag, kGridOpenCode, "FATAL: error opening ", name,
                   " - it is a directory, not a grid file.");
      return file;
    }
    // A pipe or a socket is no grid file, however long one waits.
    if (errno == kNotRegularFileError)
      ThrowFatal(diag, kGridOpenCode, "FATAL: error opening ", name, SystemReason(errno));
    // Only a missing file leads to the netCDF check; other errors go straight to the retry.
    if (errno == ENOENT) RefuseNetcdfFormOf(diag, name);
    if (attempt == kOpenAttempts)
      ThrowFatal(diag, kGridOpenCode, "FATAL: still error opening ", name,
                 SystemReason(ErrnoOrIo()), " - no retry.");
    // retriesleft counts down from 5 to 1 across the warnings.
    diag << "WARNING: error opening " << name << SystemReason(ErrnoOrIo()) << ". Will try again in "
         << kRetryWaitMs << " ms... (retriesleft = " << kOpenAttempts - attempt << ")"
         << "[end-entry]";
    WaitBeforeRetry(kRetryWaitMs);
  }
}

namespace {

const char* FormWords(GridFileType form) {
  switch (form) {
    case kGridAscii:
      return "ASCII values";
    case kGridBinaryDouble:
      return "binary doubles";
    case kGridBinarySingle:
      return "binary singles";
    case kGridGif:
      return "a GIF image";
    case kGridNetcdf:
      return "netCDF data";
    default:
      return "values of no known form";
  }
}

}  // namespace

std::string FormNameDisagreement(const std::string& name, GridFileType form) {
  const std::size_t dot = name.rfind('.');
  // A dot followed by a '/' belongs to a directory, so "data.v2/grid" has no extension and never
  // disagrees.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const char* said = extension == "asc"   ? "ASCII grids"
                     : extension == "dbl" ? "binary doubles"
                     : extension == "flt" ? "binary singles"
                     : extension == "stk" ? "binary stacks"
                                          : nullptr;
  if (said == nullptr) return "";
  // An .stk name accepts either binary width; ASCII, GIF, netCDF or unknown content under it
  // disagrees.
  const bool agrees = extension == "asc"   ? form == kGridAscii
                      : extension == "dbl" ? form == kGridBinaryDouble
                      : extension == "flt" ? form == kGridBinarySingle
                                           : form == kGridBinaryDouble || form == kGridBinarySingle;
  if (agrees) return "";
  // The extension is quoted in its original case, though the comparison was made in lower case.
  return std::string("the file ") + name + " holds " + FormWords(form) + " under a name of " +
         said + " (." + name.substr(dot + 1) + "): it is read as what it holds";
}

}  // namespace velorn
