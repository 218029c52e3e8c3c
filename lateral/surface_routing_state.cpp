// The [SurfaceRoutingModel] section of the storage content file (delay lines and storages of
// every subbasin and tracer) and the dump options of the solver.
//
// Values are written with 17 significant digits, which read back to the same doubles, so that a
// warm start continues the run exactly; the reader takes any precision (files written with six
// digits read as before).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_code.h"
#include "core/mpi_operations.h"
#include "core/number_reader.h"
#include "core/output_files.h"
#include "core/state_manifest.h"
#include "core/zone_entry_sums.h"
#include "lateral/surface_routing_model.h"

namespace velorn {

namespace {
// Each line of the storage file is searched for this name as a substring, so the bracketed header
// that WriteStorageState writes is found wherever it stands in the line.
constexpr const char* kSection = "SurfaceRoutingModel";
constexpr const char* kOldStateNote =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";
}  // namespace

void surfaceroutingclass::SetDumpOptions(bool dump, bool close_after, bool repair_after,
                                         int64_t maximum_files) {
  dump_mode = dump;
  close_after_dump = close_after;
  repair_after_dump = repair_after;
  maximum_dump_files = maximum_files;
}

// Consumes the rest of the current line including its '\n'. After each number this drops the
// trailing label, such as "(number of tracers)", so the next read starts on the following line.
void surfaceroutingclass::SkipLine() {
  int c = 0;
  while ((c = std::fgetc(storage_file)) != EOF && c != '\n') {
  }
}

void surfaceroutingclass::CloseStorageFile() {
  if (storage_file != nullptr) std::fclose(storage_file);
  storage_file = nullptr;
}

[[noreturn]] void surfaceroutingclass::CompareStorageValue(const std::string& description,
                                                           double actual, double in_file) {
  // The file is closed before the throw, so a failed comparison leaves no open handle behind.
  CloseStorageFile();
  ThrowFatal(Diag(), kSurfaceStorageMismatchCode, "FATAL: error in storage file content reading ",
             description, ":\nvalue in actual control is:   ", actual,
             "\nbut value in storage file is: ", in_file, "\nVelorn throws...");
}

int surfaceroutingclass::ReadStorageValue(double expected, const std::string& description) {
  double r = 0;
  const int read = StateNumber(r) ? 1 : 0;
  // A value that cannot be read is a mismatch, never a comparison with an undefined number.
  if (read != 1) CompareStorageValue(description, expected, std::nan(""));
  // The tolerance is relative to the file's value. With 100 in the file and 100.0005 expected,
  // |-0.0005/100| = 5e-6 stays within 1e-5. With 0 in the file, any non-zero expected value is a
  // mismatch.
  const bool mismatch = r != 0 ? std::fabs((r - expected) / r) > 1e-5 : expected != 0;
  if (mismatch) CompareStorageValue(description, expected, r);
  // Whenever this returns, the value is always 1, because every failure has already thrown.
  return read;
}

void surfaceroutingclass::ReadStorageState(const std::string& file_name, int32_t storage_mode) {
  // With the model off or no file name, nothing is remembered, so WriteStorageState later writes
  // nothing either.
  if (GetFlowControl() == 0 || file_name.empty()) return;
  storage_file_name = file_name;
  // Modes 0, 2 and 4 keep the name for writing but read nothing, so zone_records_read stays false.
  if (storage_mode == 0 || storage_mode == 2 || storage_mode == 4) return;
  std::string path = file_name;
  PrefixDirectory(input_directory, path);
  storage_path = path;
  // A failed open is not fatal here: it is judged below together with what the other processes
  // found.
  storage_file = OpenWithoutWaiting(path, "r");
  char line[2401];
  bool found = false;
  while (storage_file != nullptr && std::fgets(line, sizeof line, storage_file) != nullptr)
    if (std::strstr(line, kSection) != nullptr) {
      found = true;
      // A header longer than the buffer leaves the rest of its line behind.
      if (std::strchr(line, '\n') == nullptr) SkipLine();
      break;
    }
  // Each process reads its own file: the flow-time zones start anew where no process finds the
  // section, and a state that holds it for some processes only is refused (collective).
  std::vector<double> seen = {found ? 1.0 : 0.0};
  // The maximum is 1 if any process found the section. With three processes where only process 2
  // found it, processes 0 and 1 throw in the branch below.
  AllReduceMaximum(seen);
  const bool opened = storage_file != nullptr;
  // No process found the section: the warning is written and the delay lines keep their set-up
  // values.
  if (seen[0] == 0) {
    CloseStorageFile();
    Diag() << (opened ? "WARNING: error locking for the section [" + std::string(kSection) + "] in "
                      : std::string("WARNING: error opening storage content file "))
           << path << kOldStateNote << "[end-entry]";
    return;
  }
  if (!found) {
    CloseStorageFile();
    ThrowFatal(Diag(), kSurfaceStorageMismatchCode, "FATAL: storage content file ", path,
               opened ? " holds no section [" : " cannot be opened, its section [", kSection,
               "], which those of other processes hold: the flow-time zones of a warm start "
               "cannot start anew on some processes");
  }
  CheckStateFile(Diag(), path);
  ReportUncheckedState(Diag(), path);
  ReadStorageValue(zone_count, "number of subbasins");
  SkipLine();
  ReadStorageValue(tracer_count, "number of tracers");
  SkipLine();
  const char* const kFieldLabels[2] = {"number of fields for zonal statistics QD",
                                       "number of fields for zonal statistics QI"};
  // Index 0 is the runoff itself and 1..tracer_count are the tracers, so there are tracer_count +
  // 1 blocks.
  for (int32_t k = 0; k <= tracer_count; ++k) {
    ReadStorageValue(k, "actual tracers(0=runoff)");
    SkipLine();
    for (int32_t z = 1; z <= zone_count; ++z) {
      int subbasin = 0, zones = 0;
      // `pair` counts the numbers read (0, 1 or 2), so that the message names the value that is
      // missing.
      int pair = StateNumber(subbasin) ? 1 : 0;
      if (pair == 1 && StateNumber(zones)) pair = 2;
      if (pair < 1) CompareStorageValue("actual zone", z, std::nan(""));
      if (subbasin != z) CompareStorageValue("actual zone", z, subbasin);
      // The file's zone count must equal the truncated maxzeit. For example, maxzeit[z] = 12.7
      // gives m = 12 lines for each delay line.
      const int32_t m = static_cast<int32_t>(std::trunc(maxzeit[z]));
      if (pair < 2) CompareStorageValue("maxzeit of actual subbasin", m, std::nan(""));
      if (zones != m) CompareStorageValue("maxzeit of actual subbasin", m, zones);
      SkipLine();
      // Zone 0 is not stored. For each zone 1..m, one QD line comes first and then one QI line,
      // each with five fields.
      for (int32_t j = 1; j <= m; ++j) {
        for (int q = 0; q < 2; ++q) {
          ZoneRecord& record = (q == 0 ? zoneFZT_QD : zoneFZT_QI)[k][z][j];
          double v[5] = {0, 0, 0, 0, 0};
          int read = 0;
          while (read < 5 && StateNumber(v[read])) ++read;
          // A short line is reported as 5 expected against the number of fields actually read.
          if (read != 5) CompareStorageValue(kFieldLabels[q], 5, read);
          for (int f = 0; f < 5; ++f) record[f] = v[f];
          SkipLine();
        }
      }
      // After the zone lines follow the two outlet storages, QDd first and then QIi, each on its
      // own line.
      for (std::vector<double*>* storage : {&QDd, &QIi}) {
        double value = 0;
        if (!StateNumber(value))
          CompareStorageValue(storage == &QDd ? "QDd" : "QIi", 0, std::nan(""));
        (*storage)[k][z] = value;
        SkipLine();
      }
    }
  }
  CloseStorageFile();
  // AddZoneEntries uses this flag on the first step to add the records that this process read from
  // its file.
  zone_records_read = true;
}

void surfaceroutingclass::WriteStorageState(bool append) {
  // An empty QDd means the storages were never set up, so there is nothing to write.
  if (GetFlowControl() == 0 || storage_file_name.empty() || QDd.empty()) return;
  std::string path = storage_file_name;
  PrefixDirectory(output_directory, path);
  // With append the section is added after what the file already holds; otherwise the file is
  // replaced.
  CheckedFile file(Diag(), kWriteErrorCode, path, append ? "a" : "w");
  file.Printf("[SurfaceRoutingModel]\n");
  // The order here mirrors ReadStorageState: the counts, then per tracer a label line, per
  // subbasin a "z m" line, its records, then QDd and QIi.
  file.Printf("%d (number of subasins)\n", zone_count);
  file.Printf("%d (number of tracers)\n", tracer_count);
  for (int32_t k = 0; k <= tracer_count; ++k) {
    file.Printf("%d (0=runoff, 1...9 = tracers)\n", k);
    for (int32_t z = 1; z <= zone_count; ++z) {
      const int32_t m = static_cast<int32_t>(std::trunc(maxzeit[z]));
      file.Printf("%d %d (zone %d and maxzeit)\n", z, m, z);
      std::string records;
      AppendFlowTimeRecords(records, zoneFZT_QD[k][z], zoneFZT_QI[k][z], m);
      file.Write(records);
      file.Printf("%.17g (QDd[%d][%d])\n", QDd[k][z], k, z);
      file.Printf("%.17g (QIi[%d][%d])\n", QIi[k][z], k, z);
    }
  }
  // A blank line closes the section.
  file.Printf("\n");
  file.Close();
}

}  // namespace velorn
