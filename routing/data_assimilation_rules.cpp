// Rule blocks, list files and the snow split of data assimilation (see
// data_assimilation_rules.h).
#include "routing/data_assimilation_rules.h"

#include <cmath>
#include <cstdlib>

#include "core/brace_block_readers.h"
#include "core/error_code.h"
#include "core/number_reader.h"
#include "core/output_files.h"
#include "core/string_helpers.h"
#include "meteo/station_files.h"

namespace velorn {
namespace {

// Closes the FATAL messages of reservoir rules and list files, after the text that kRuleHead
// opens.
constexpr const char* kRuleRule =
    "\n-----------------------------------------------------------------------\n";
constexpr const char* kRuleHead =
    "FATAL: \n---------------------- error in data assimilation model ------------------- \n";
// Words of the "velorn" header after its first line: three groups of four words and a number,
// one group of four words and one more word.
constexpr int kVelornHeaderWords = 3 * 5 + 5;

// Leading blanks and empty lines are skipped. Without a later line end the rest of the text is
// returned, and a blank text gives an empty string.
std::string FirstLine(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

// Only the letters of `word` are compared after the leading white space; what follows them is not
// checked.
bool StartsWithWord(const std::string& text, const char* word) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string::npos && text.compare(start, std::string(word).size(), word) == 0;
}

// The text of a fixed column range of a "bafu" line without the blanks around it.
std::string_view Columns(const std::string& line, std::size_t from, std::size_t count) {
  // A line ending before `from` gives an empty view, and one ending inside the range gives what is
  // there. For example, a 37-character line with Columns(line, 33, 4) yields columns 33 to 36,
  // trimmed.
  if (line.size() < from + 1) return {};
  std::string_view text = std::string_view(line).substr(from, count);
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

}  // namespace

std::vector<std::string> ReadAssimilationBlocks(ControlFileReader& file, int32_t count,
                                                DiagnosticStream& diag) {
  std::vector<std::string> blocks;
  for (int32_t n = 1; n <= count; ++n) {
    std::string text;
    int depth = 0;
    bool opened = false;
    // The loop ends once a '{' has been seen and the depth is back at 0. Because a line counts at
    // most one '{' and one '}', "grid { ... }" on one line rises to 1 and returns to 0, ending the
    // block.
    while (!opened || depth > 0) {
      // Running out of lines before the braces close is FATAL, naming the rule's number among
      // `count`.
      if (file.AtEnd())
        ThrowFatal(diag, kControlFileErrorCode, "FATAL: [data_assimilation]: rule ", n, " of ",
                   count, " ends with the file, its braces are not closed");
      const std::string line = file.RestOfLine();
      if (line.find('{') != std::string::npos) {
        ++depth;
        opened = true;
      }
      if (line.find('}') != std::string::npos) --depth;
      text += line + "\n";
      // A '}' met before any '{' ends the block at once, with the depth left negative, instead of
      // reading on.
      if (!opened && text.find('}') != std::string::npos) break;
    }
    blocks.push_back(text);
  }
  return blocks;
}

AssimilationKind AssimilationKindOf(const std::string& block, DiagnosticStream& diag) {
  if (StartsWithWord(block, "grid")) return AssimilationKind::kGrid;
  if (StartsWithWord(block, "reservoir")) return AssimilationKind::kReservoir;
  ThrowFatal(diag, kControlFileErrorCode,
             "FATAL: [data_assimilation]: a rule must begin with \"grid\" or \"reservoir\", not: ",
             FirstLine(block));
}

GridRuleSettings ReadGridRule(std::string block, DiagnosticStream& diag) {
  const std::string body = ExtractBracedBlock(diag, block);
  KeyUse use;
  GridRuleSettings g;
  ParseStringValue(diag, body, "grid-ID", g.grid_id);
  ParseStringValue(diag, body, "listfilename", g.list_file);
  std::string flag;
  // Only the exact value "true" turns a flag on; any other value, or a missing key, leaves it
  // false.
  if (ParseStringValue(diag, body, "split-into-liquid-and-solid", flag)) g.split = flag == "true";
  flag.clear();
  if (ParseStringValue(diag, body, "weighing-by-glacierized-fraction", flag))
    g.weigh = flag == "true";
  // Without the split the percentage keeps its default 0, which passes the range check below.
  if (g.split) ParseDoubleValue(diag, body, "default-liquid-percentage", g.liquid_percentage);
  // A share of the water equivalent in percent: above 100 the solid share turns negative.
  if (!(g.liquid_percentage >= 0 && g.liquid_percentage <= 100))
    ThrowFatal(diag, kControlFileErrorCode, "FATAL: [data_assimilation]: rule of grid ", g.grid_id,
               ": default-liquid-percentage is ", g.liquid_percentage,
               ", it must lie within 0 to 100");
  use.WarnAboutUnreadKeys(diag, body, "[data_assimilation], rule of grid " + g.grid_id);
  return g;
}

ReservoirRuleSettings ReadReservoirRule(std::string block, DiagnosticStream& diag) {
  const std::string body = ExtractBracedBlock(diag, block);
  KeyUse use;
  ReservoirRuleSettings r;
  ParseIntValue(diag, body, "lake-ID", r.lake_id);
  ParseDoubleValue(diag, body, "AverageWaterTable", r.average_water_table);
  ParseStringValue(diag, body, "listfilename", r.list_file);
  ParseIntValue(diag, body, "skiprows", r.skiprows);
  std::string format;
  if (FindKeyValueText(body, "format", format)) {
    // The format is tested by substring. A value containing "bafu" anywhere selects bafu, one with
    // neither word is FATAL, and a missing key keeps the velorn layout.
    r.bafu = format.find("bafu") != std::string::npos;
    if (!r.bafu && format.find("velorn") == std::string::npos)
      ThrowFatal(diag, kAssimilationReservoirCode, kRuleHead, "for reservoir ", r.lake_id,
                 ": format ", format, "not defined ", kRuleRule);
  }
  use.WarnAboutUnreadKeys(diag, body,
                          FormatText("[data_assimilation], rule of reservoir %d", r.lake_id));
  return r;
}

bool AssimilationList::Open(const std::string& name, bool bafu, bool grid, DiagnosticStream& diag) {
  // The name and settings are stored before opening, so name() and later messages refer to this
  // file even when the open fails.
  name_ = name;
  bafu_ = bafu;
  grid_ = grid;
  diag_ = &diag;
  if (!OpenWithoutWaiting(in_, name)) return false;
  line_open_ = false;
  line_number_ = 0;
  if (bafu_) {
    // For bafu, three header lines are dropped whole; Next then reads one line per record.
    for (int n = 0; n < 3; ++n) NextLine();
    return true;
  }
  NextLine();  // the first line
  std::string word;
  // The header words may spread over several lines. Word leaves its position inside the last
  // header line, so the first record may begin on that same line. The loop stops early at end of
  // file, and Open still returns true.
  for (int n = 0; n < kVelornHeaderWords && Word(word); ++n) {
  }
  return true;
}

bool AssimilationList::NextLine() {
  if (!std::getline(in_, line_)) return false;
  // line_number_ counts the lines read since Open, so FATAL messages name the line the failing
  // word came from.
  ++line_number_;
  return true;
}

template <class T>
bool AssimilationList::Number(std::string_view word, T& value, const char* what, int code) {
  // There are three outcomes: a number gives true, and a word that does not begin like a number
  // gives false, ending the list. A word that NumberProblem describes is FATAL, naming the file,
  // line and word.
  if (ReadNumber(word, value)) return true;
  if (const std::string problem = NumberProblem(word); !problem.empty())
    ThrowFatal(*diag_, code, kRuleHead, name_, ", line ", line_number_, ": the ", what, " \"",
               std::string(word), "\" ", problem, kRuleRule);
  return false;
}

bool AssimilationList::Word(std::string& word) {
  while (true) {
    if (line_open_) {
      // Words are split at blanks, tabs and carriage returns. pos_ keeps the place between calls,
      // so a record's words may run over line ends and empty lines are passed.
      const std::size_t start = line_.find_first_not_of(" \t\r", pos_);
      if (start != std::string::npos) {
        const std::size_t end = line_.find_first_of(" \t\r", start);
        word = line_.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos_ = end == std::string::npos ? line_.size() : end;
        return true;
      }
      line_open_ = false;
    }
    // Only the end of the file ends the search for a word.
    if (!NextLine()) return false;
    pos_ = 0;
    line_open_ = true;
  }
}

bool AssimilationList::Next(AssimilationRecord& record) {
  const char* const kDate = "date";
  if (bafu_) {
    if (!NextLine()) return false;
    // A bafu record is a whole line. Closing the word cursor makes a later Word or SkipRestOfLine
    // start at the following line.
    line_open_ = false;
    int64_t y = 0, m = 0, d = 0, h = 0;
    // The columns are zero-based: year 22 to 25, month 27 to 28, day 30 to 31, hour 33 to 34, and
    // the level from 39 for ten characters. A line shorter than 35, or one ending at or before
    // column 39, ends the list.
    if (line_.size() < 35 || !Number(Columns(line_, 22, 4), y, kDate, kAssimilationDateCode) ||
        !Number(Columns(line_, 27, 2), m, kDate, kAssimilationDateCode) ||
        !Number(Columns(line_, 30, 2), d, kDate, kAssimilationDateCode) ||
        !Number(Columns(line_, 33, 2), h, kDate, kAssimilationDateCode) || line_.size() <= 39)
      return false;
    record.date = ModelDate{y, m, d, h};
    if (!IsWrittenDate(record.date)) return false;
    return Number(Columns(line_, 39, 10), record.level, "level", kAssimilationLevelCode);
  }
  std::string words[5];
  for (std::string& w : words)
    if (!Word(w)) return false;
  int64_t values[4];
  for (int k = 0; k < 4; ++k) {
    long long read = 0;
    // Date words are read as long long and then stored as int64_t values.
    if (!Number(words[k], read, kDate, kAssimilationDateCode)) return false;
    values[k] = read;
  }
  record.date = ModelDate{values[0], values[1], values[2], values[3]};
  // A date outside the calendar would overflow the time key: the record cannot be read.
  if (!IsWrittenDate(record.date)) return false;
  if (grid_) {
    // In grid lists the fifth word is a grid file name, taken as written and not read as a number.
    record.file = words[4];
    return true;
  }
  // "nan" stands for a level not measured, which the step skips.
  if (words[4] == "nan" || words[4] == "NaN" || words[4] == "-nan") {
    record.level = std::nan("");
    return true;
  }
  return Number(words[4], record.level, "level", kAssimilationLevelCode);
}

void AssimilationList::SkipRestOfLine() {
  // Within a line the rest is simply forgotten, so the next Word reads from the following line.
  // With no line open, a whole line is read and dropped, which in bafu mode discards one record
  // line.
  if (line_open_) {
    line_open_ = false;
    return;
  }
  NextLine();
}

bool AdvanceToStep(AssimilationList& list, AssimilationRecord& record, bool& valid,
                   const ModelDate& now, DiagnosticStream& diag) {
  const int64_t key = ModelTimeKey(now);
  // Each earlier record is warned about and replaced, and a record dated after `now` stops the
  // loop and is kept for a later step. For example, with hourly steps at 10h and records at 9h and
  // 11h, 9h is passed over, 11h is held, and the call returns false.
  while (valid && ModelTimeKey(record.date) < key) {
    diag << "WARNING: data assimilation: the record of " << record.date.day << "."
         << record.date.month << "." << record.date.year << " " << record.date.hour << "h in "
         << list.name() << " falls on no time step and is passed over"
         << "[end-entry]";
    valid = list.Next(record);
  }
  return valid && ModelTimeKey(record.date) == key;
}

SnowShares SplitSnowValue(double g, double liquid, double solid, double liquid_percentage) {
  // With no solid storage the percentage decides: g = 50 and p = 20 give 10 liquid and 40 solid.
  if (solid <= 0.0) return {liquid_percentage / 100.0 * g, (100.0 - liquid_percentage) / 100.0 * g};
  // Otherwise the cell keeps its own proportion: liquid 2 and solid 6 give f = 0.25, so g = 40
  // becomes 10 liquid and 30 solid.
  const double f = liquid / (solid + liquid);
  return {f * g, (1.0 - f) * g};
}

void AssimilateSnowCell(SnowCell& c, double g, double liquid_percentage, bool weigh,
                        double glacierized) {
  const SnowShares own = SplitSnowValue(g, c.liquid, c.solid, liquid_percentage);
  c.liquid = own.liquid;
  c.solid = own.solid;
  // Without weighing, the glacier storages are left as they were.
  if (!weigh) return;
  const SnowShares ice = SplitSnowValue(g, c.glacier_liquid, c.glacier_solid, liquid_percentage);
  c.glacier_liquid = ice.liquid;
  c.glacier_solid = ice.solid;
  // Both the ordinary and the glacier storages now sum to g. The zeroing below keeps only one set
  // at the two ends of the glacierized share, and for a share strictly between 0 and 1 both sets
  // stay.
  c.glacier_total = g;
  if (glacierized >= 1.0) c.liquid = c.solid = 0.0;
  if (glacierized <= 0.0) c.glacier_liquid = c.glacier_solid = c.glacier_total = 0.0;
}

}  // namespace velorn
