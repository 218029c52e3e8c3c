// Tracer definitions: the line parser and tracer_ini_class.
#include "setup/tracer_definitions.h"

#include "core/control_file_reader.h"
#include "core/error_code.h"
#include "core/string_helpers.h"

namespace velorn {
namespace {

// Parses the keywords of one tracer line; every failure is one FATAL entry and code 56.
class TracerLineParser {
 public:
  // Keeps a reference to the caller's line, so a parser must not outlive that string. `tracer` and
  // `count` are only printed in messages, and every reader below searches the whole line, so
  // keywords may stand in any order.
  TracerLineParser(DiagnosticStream& diag, const std::string& line, int32_t tracer, int32_t count)
      : diag_(diag), line_(line), tracer_(tracer), count_(count) {}

  // "radioactive" or "non_radioactive" (with its half-life), "evaporating" or
  // "non_evaporating" (`evaporating` set), each required.
  int32_t Switch(const char* yes, const char* no, const char* ending) {
    // The negative word is tested first because it contains the positive one; in the other order,
    // "non_radioactive" would match "radioactive" and yield 1. For "non_radioactive evaporating"
    // the two switch calls give 0 and 1.
    if (Contains(line_, no)) return 0;
    if (Contains(line_, yes)) return 1;
    // Fail never returns, so no value follows. `ending` only closes the message: a newline for the
    // radioactive switch, nothing for the evaporating one.
    Fail("FATAL: error reading parameters for tracer ", tracer_, ":\n need a key word \"", yes,
         "\" or \"", no, "\"\n(may be, the number of tracers (", count_, ") is wrong?", ending);
  }

  double HalfTime() {
    // Only the first "half_time" of the line counts, and the value is read behind the first "="
    // after it, whatever stands between them.
    const std::size_t key = line_.find("half_time");
    if (key == std::string::npos) {
      Fail("FATAL: error in tracer_info_table tracer ", tracer_,
           ": need a \"half_time = xxxx d\" sequence!");
    }
    std::size_t pos = EqualsAfter(key, "half_time");
    double value = 0;
    std::string unit;
    // The unit may stand against the number ("4500d"); the number before it is a whole word.
    std::string word;
    // "= 4500d" reads the word "4500d", strips the d and gives 4500 with unit d. "= 4500 d" fails
    // this test because the word ends in 0, so the word is read as a number and the next word,
    // "d", as the unit. "= 4500 days" gets past here but is refused below.
    if (ScanValue(line_, pos, word) && word.size() > 1 && word.back() == 'd' &&
        ReadNumber(std::string_view(word).substr(0, word.size() - 1), value)) {
      unit = "d";
    } else if (!ReadNumber(word, value) || !ScanValue(line_, pos, unit)) {
      Fail("FATAL: error reading half_time for tracer ", tracer_);
    }
    // The unit must be exactly "d"; no other time unit is accepted or converted.
    if (unit != "d") {
      Fail("FATAL: error reading half_time for tracer ", tracer_, ": no \"d\" for measure found!");
    }
    if (value < 0) {
      Fail("FATAL: error in half_time for tracer ", tracer_, ": must be greater than 0!");
    }
    return value;
  }

  // min_conc, soilini, gwini: the number behind the first "=" after the keyword.
  double Concentration(const char* keyword, const char* unreadable_end) {
    // Require fails with the "need a key word" text when the keyword is absent; EqualsAfter then
    // fails if no "=" follows it anywhere on the line.
    std::size_t pos = EqualsAfter(Require(keyword, " = xxxx"), keyword);
    double value = 0;
    if (!ScanValue(line_, pos, value)) {
      // `unreadable_end` only ends the message: empty for min_conc, "!" for soilini and gwini.
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, unreadable_end);
    }
    return value;
  }

  // max_conc with its unit word; an unreadable number leaves 0 and the unit "kg/kg".
  double MaxConcentration() {
    std::size_t pos = EqualsAfter(Require("max_conc", " = xxxx"), "max_conc");
    double value = 0;
    // kg/kg stays the unit only when the number is the last word of the line. Any following word,
    // even the next keyword, is taken as the unit, so "max_conc = 0.5 soilini = 0" fails the unit
    // check below unless a unit stands between.
    std::string unit = "kg/kg";
    if (ScanValue(line_, pos, value)) {
      std::string word;
      if (ScanValue(line_, pos, word)) unit = word;
    } else {
      // A word meant as the number ("0,5", "5mg/l") is refused, not read as 0.
      if (const std::string word = NumberLikeWordAt(line_, pos); !word.empty())
        Fail("FATAL: error reading max_conc for tracer ", tracer_, ": \"", word, "\" ",
             NumberProblem(word));
      // Any other word ("ten", the unit alone) leaves 0, which holds back the solute.
      std::string word;
      // The word is read only to show it in the warning. The unit stays kg/kg, so "max_conc =
      // mg/l" passes the unit check with a value of 0.
      ScanValue(line_, pos, word);
      value = 0;
      diag_ << "WARNING: max_conc of tracer " << tracer_ << " is no number (\"" << word
            << "\"): it is read as 0, and the outflow of a snow cover or of sealed soil carries "
               "none of the tracer while the store keeps water"
            << "[end-entry]";
    }
    // The comparison is exact and case-sensitive: "mg/L" or "KG/KG" are refused; only the two
    // spellings kg/kg and Kg/Kg pass.
    if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
      Fail("FATAL: error reading max_conc for tracer ", tracer_,
           ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
           "read here: ",
           unit);
    }
    // The unit is only checked, never stored: the value is returned as written, with no conversion
    // between mg/l, g/l and kg/kg.
    return value;
  }

  // "statcode =", "gridcode =": an integer behind the text.
  int32_t Code(const char* keyword) {
    // The text needs exactly one space before "=", so "statcode=3" or "statcode  = 3" is reported
    // as a missing keyword.
    const std::string text = std::string(keyword) + " =";
    // Unlike Concentration, reading starts right behind this "=", not behind the first "=" after a
    // bare keyword.
    std::size_t pos = RequireText(keyword, text) + text.size();
    int value = 0;
    if (!ScanValue(line_, pos, value))
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, "!");
    return value;
  }

  // "path =", "statext =", "gridext =": one word behind the text.
  std::string Word(const char* keyword) {
    const std::string text = std::string(keyword) + " =";
    std::size_t pos = RequireText(keyword, text) + text.size();
    std::string value;
    if (!ScanValue(line_, pos, value))
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, "!");
    // A longer word ends the run rather than being cut to kMaxTracerTextLength.
    if (value.size() > kMaxTracerTextLength) {
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, ": longer than ",
           static_cast<unsigned long>(kMaxTracerTextLength), " characters: ", value);
    }
    return value;
  }

 private:
  template <class... Pieces>
  [[noreturn]] void Fail(const Pieces&... pieces) {
    // Every parser failure ends in ThrowFatal with the one code kTracerParameterCode, whichever
    // keyword failed.
    ThrowFatal(diag_, kTracerParameterCode, pieces...);
  }

  // Position of the keyword; missing: the "need a key word" message.
  std::size_t Require(const char* keyword, const char* hint) {
    // Finds the first occurrence anywhere in the line, including inside a longer word.
    const std::size_t key = line_.find(keyword);
    if (key == std::string::npos) {
      Fail("FATAL: error reading parameters for tracer ", tracer_, ":\nneed a key word \"", keyword,
           hint, "\"");
    }
    return key;
  }

  std::size_t RequireText(const char* keyword, const std::string& text) {
    const std::size_t key = line_.find(text);
    if (key == std::string::npos) {
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, ":\nneed a key word \"",
           keyword, " = xxxx\"");
    }
    return key;
  }

  // Position behind the first "=" after the keyword at `key`.
  std::size_t EqualsAfter(std::size_t key, const char* keyword) {
    // The search starts at the keyword itself, so an "=" before it is never taken; the returned
    // position is one past the "=".
    const std::size_t equals = line_.find('=', key);
    if (equals == std::string::npos) {
      Fail("FATAL: error reading ", keyword, " for tracer ", tracer_, ": no \"", keyword,
           " =\" found!");
    }
    return equals + 1;
  }

  DiagnosticStream& diag_;
  // A reference, not a copy; it stays valid because the parser lives only inside
  // ParseTracerKeywords.
  const std::string& line_;
  int32_t tracer_;
  int32_t count_;
};

}  // namespace

// Takes the first word of the line, keeps its first three characters, pads a shorter word with '_'
// and lowers A-Z only. "Chloride" gives "chl" and "Br" gives "br_"; digits and other bytes are
// kept.
std::string TracerName(const std::string& line) {
  std::size_t pos = 0;
  std::string word;
  ScanValue(line, pos, word);
  std::string name = word.substr(0, 3);
  name.resize(3, '_');
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The calls run in this fixed order, so a line with several faults reports the first fault in this
// sequence, not in the order the keywords stand on the line.
void ParseTracerKeywords(DiagnosticStream& diag, const std::string& line, int32_t tracer,
                         int32_t count, TracerDefinition& definition) {
  TracerLineParser parser(diag, line, tracer, count);
  definition.radioactive = parser.Switch("radioactive", "non_radioactive", "\n");
  // A non-radioactive tracer is not searched for half_time at all and gets -9999.0.
  definition.half_time = definition.radioactive == 1 ? parser.HalfTime() : -9999.0;
  definition.evaporating = parser.Switch("evaporating", "non_evaporating", "");
  definition.min_conc = parser.Concentration("min_conc", "");
  definition.max_conc = parser.MaxConcentration();
  definition.soilini = parser.Concentration("soilini", "!");
  definition.gwini = parser.Concentration("gwini", "!");
  definition.statcode = parser.Code("statcode");
  definition.gridcode = parser.Code("gridcode");
  definition.path = parser.Word("path");
  definition.statext = parser.Word("statext");
  definition.gridext = parser.Word("gridext");
  definition.decay_factor = 0;
}

tracer_ini_class::tracer_ini_class(int32_t& error_code, DiagnosticStream* diag_stream,
                                   const std::string& control_file_name_arg, int32_t unused,
                                   int32_t& tracer_count, TracerDefinition*& tracer_table,
                                   bool write_ascii_arg, bool write_double_arg,
                                   bool write_netcdf_arg, const std::string& input_directory_arg,
                                   const std::string& output_directory_arg, MpiLayout* mpi_arg,
                                   int32_t response_unit_switch_arg,
                                   std::vector<HruRecord>* response_unit_table_arg)
    : modelobject(diag_stream, std::string(), unused, write_ascii_arg, write_double_arg,
                  write_netcdf_arg, input_directory_arg, output_directory_arg, mpi_arg,
                  response_unit_switch_arg, response_unit_table_arg) {
  // Reset before any work, so a failed read leaves the caller with 0 tracers and a null table.
  tracer_count = 0;
  tracer_table = nullptr;
  // A fatal thrown inside the lambda becomes the returned code, so the two outputs below are set
  // only when every tracer was read.
  error_code = CaptureErrorCode([&] {
    SetModuleName("tracer_ini");
    // The name is checked here rather than by the base so that this constructor never throws.
    if (control_file_name_arg.size() > kMaxFileNameLength) {
      ThrowFatal(Diag(), 1, "FATAL: control file name longer than ",
                 static_cast<unsigned long>(kMaxFileNameLength),
                 " characters: ", control_file_name_arg);
    }
    control_file_name = control_file_name_arg;
    ReadTracers();
    tracer_count = count;
    // The table points into `tracers`, indexed 1..count with entry 0 unused. It stays valid only
    // until ReleaseMemory clears the vector or the object is destroyed.
    tracer_table = count > 0 ? tracers.data() : nullptr;
  });
  // Runs after success and failure alike, so the reader is released either way.
  control_file.reset();
}

void tracer_ini_class::ReadTracers() {
  control_file = std::make_unique<ControlFileReader>();
  if (!control_file->Open(control_file_name, diag)) {
    ThrowFatal(Diag(), kControlFileOpenCode, "FATAL: error opening ", control_file_name);
  }
  FindSection("[substance_transport]", 1);
  // Decimal, so that "08" is 8 and "010" is 10.
  int value = 0;
  ReadValue(*control_file, value, " number of tracers in ");
  if (value > kMaxTracers) {
    ThrowFatal(Diag(), kTooManyTracersCode,
               "FATAL: not more than 9 tracer species are allowed at one time (they need a very "
               "lot of memory!)");
  }
  // Cleared before the early return, so a count of 0 or less gives no tracers and no error.
  count = 0;
  tracers.clear();
  if (value < 1) return;

  // Holds one extra entry so that tracers are numbered from 1; entry 0 stays unused.
  std::vector<TracerDefinition> table =
      AllocateArray<TracerDefinition>(static_cast<std::size_t>(value) + 1, 1);
  for (int32_t i = 1; i <= value; ++i) {
    Diag() << "reading parameters for tracer " << i << " ..."
           << "[end-entry]";
    const std::string line = control_file->RestOfLine();
    TracerDefinition& definition = table[i];
    definition.name = TracerName(line);
    // Compares the new three-character name with each earlier tracer; "Chloride" and "chlorine"
    // both give "chl" and end the run.
    for (int32_t j = 1; j < i; ++j) {
      if (table[j].name != definition.name) continue;
      ThrowFatal(Diag(), kDuplicateTracerCode,
                 "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
                 " and substance #", j, " have the same\nfirst 3 chars (lowercase) in its name (",
                 definition.name, " <-> ", table[j].name,
                 ")\n\n--------------------------------------------------\n");
    }
    // Runs after the name check, so a duplicate name is reported before any keyword error on that
    // line.
    ParseTracerKeywords(Diag(), line, i, value, definition);
    TakeWrittenGridForm(definition);
    Diag() << "done."
           << "[end-entry]";
  }
  // The table is moved in only after every tracer has parsed, so a failure leaves `tracers` and
  // `count` cleared.
  tracers = std::move(table);
  count = value;
}

// A grid extension that names a form ("asc", "dbl", "flt") other than the one grids are written
// in becomes the written form's, so that no file holds binary doubles under ".asc"; a warm start
// reads the state under the extension given too (older_gridext).
void tracer_ini_class::TakeWrittenGridForm(TracerDefinition& definition) {
  const std::string written =
      ExtensionOfWrittenForm(definition.gridext, write_ascii, write_double, write_netcdf);
  // The given extension already names the written form, so nothing changes and no message is
  // written.
  if (written == definition.gridext) return;
  // In the message, any written form other than asc and dbl is called binary floats.
  Diag() << "INFO: the grids of tracer " << definition.name << " are named \"." << written
         << "\", not \"." << definition.gridext << "\" (gridext): they are written as "
         << (written == "asc"   ? "ASCII grids"
             : written == "dbl" ? "binary doubles"
                                : "binary floats")
         << "[end-entry]";
  // Saved before gridext is overwritten, or the given extension would be lost.
  definition.older_gridext = definition.gridext;
  definition.gridext = written;
}

void tracer_ini_class::ReleaseMemory() {
  tracers.clear();
  count = 0;
  // Tracers are released before the base, and any table pointer handed out by the constructor is
  // invalid afterwards.
  modelobject::ReleaseMemory();
}

}  // namespace velorn
