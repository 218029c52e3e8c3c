// Inflow items, the re-infiltration offer and the release of a routing stretch (see
// routing_stretch.h).
#include <algorithm>

#include "core/error_code.h"
#include "routing/routing_formulas.h"
#include "routing/routing_stretch.h"

namespace velorn {
namespace {

constexpr int64_t kInflowBufferBytes = 100000;
// Inflow values at or below this are missing and count as 0.
constexpr double kMissingInflowLimit = -9998.0;

// Years below 1000 count from 1900, so 99 becomes 1999 while 2005 stays; both the start-date
// search and the per-step date check use it, so files with short years match the model's full
// years.
int32_t InflowFullYear(int32_t year) {
  return year < 1000 ? year + 1900 : year;
}

// For example -9999 and -9998 both become 0, while -9997.5 is kept as it stands.
double Present(double value) {
  return value > kMissingInflowLimit ? value : 0.0;
}

}  // namespace

// A non-file inflow keeps only its given water value. A file inflow opens its table, moves it to
// the start date and checks the columns before it reads values[0..ntr_] from that row; these are
// stored raw, without the missing-value rule.
void routingclass::SetInflow(int32_t k, int32_t code, int32_t mode, const std::string& file_name,
                             int32_t start_row, int32_t start_column, int32_t year, int32_t month,
                             int32_t day, int32_t hour, double value) {
  InflowSource& inflow = inflows_[k];
  inflow.code = code;
  inflow.mode = mode;
  if (mode != kInflowFile) {
    inflow.values[0] = value;
    return;
  }
  inflow.file_name = file_name;
  inflow.start_row = start_row;
  OpenInflowTable(k, start_row, year, month, day, hour);
  CheckInflowColumns(k, start_column);
  for (int32_t tr = 0; tr <= ntr_; ++tr)
    inflow.values[tr] = inflow.table->GetValue(inflow.first_value + tr);
}

// Each file inflow is opened afresh and searched again from its start row for the given date. The
// abstractions rewind through their own RewindInput.
void routingclass::RewindInputs(int32_t year, int32_t month, int32_t day, int32_t hour) {
  for (int32_t k = 1; k <= nZL_; ++k)
    if (inflows_[k].mode == kInflowFile)
      OpenInflowTable(k, inflows_[k].start_row, year, month, day, hour);
  for (int32_t k = 1; k <= nAL_; ++k) abstractions_[k].RewindInput(year, month, day, hour);
}

// Opens the file and moves to the row of the start date, searching from the start row.
void routingclass::OpenInflowTable(int32_t k, int32_t start_row, int32_t year, int32_t month,
                                   int32_t day, int32_t hour) {
  InflowSource& inflow = inflows_[k];
  inflow.table = std::make_unique<TimeSeriesTable>();
  TimeSeriesTable& table = *inflow.table;
  const int failed = CodeOf([&] { table.Open(inflow.file_name, 0, kInflowBufferBytes); });
  if (failed != 0 || table.state() == kTableCannotOpen || table.state() == kTableReadError)
    ThrowFatal(*diag, kInflowOpenCode, "FATAL: error opening ", inflow.file_name, " for inflow ",
               inflow.code, (table.error_text().empty() ? "" : ": "), table.error_text());
  // Rows count from 1: a start row of 1 skips nothing, and a start row of 4 calls NextRow three
  // times. Reaching the end or a read error first is fatal and reports the row reached.
  for (int32_t row = 1; row < start_row; ++row) {
    table.NextRow();
    if (table.state() == kTablePastEnd || table.state() == kTableReadError)
      ThrowFatal(*diag, kInflowSearchCode, "FATAL: error searching in ", inflow.file_name,
                 " for row ", start_row, "\nactual reached row: ", row);
  }
  int32_t y = 0, m = 0, d = 0, h = 0;
  // The search runs forward from the start row to an exact match of date and hour. A date that
  // lies before the start row is never found, and an unreadable date or the end of the file is
  // fatal.
  while (true) {
    if (table.state() == kTablePastEnd || !table.GetDate(y, m, d, h))
      ThrowFatal(*diag, kInflowSearchCode, "FATAL: starting date ", year, ".", month, ".", day,
                 ", ", hour, ". h in ", inflow.file_name, " not found (", "search started at row ",
                 start_row, ")");
    if (InflowFullYear(y) == year && m == month && d == day && h == hour) break;
    table.NextRow();
  }
}

// Columns count from 1 with the four date columns, so the first value stands in column 5; the
// water value and the ntr tracer values that follow it must all be in the file.
void routingclass::CheckInflowColumns(int32_t k, int32_t start_column) {
  InflowSource& inflow = inflows_[k];
  const int64_t columns = inflow.table->columns();
  // The last column needed is start_column + ntr_, and less the four date columns it must not
  // exceed columns(). For example, a start column of 5 with ntr_ 2 needs columns() ≥ 3.
  if (start_column < kFirstInflowValueColumn || ntr_ - 4 + start_column > columns)
    ThrowFatal(*diag, kInflowSearchCode, "FATAL: there is not the required number of columns in ",
               inflow.file_name, " for reading ZL[", k, "] and the follwoing ", ntr_,
               " tracer values starting from column ", start_column);
  // A start column equal to kFirstInflowValueColumn gives offset 0, so GetValue(first_value) is
  // the water value and first_value + tr is tracer tr.
  inflow.first_value = start_column - kFirstInflowValueColumn;
}

// This must run once per step, in step order. Each table's current row must carry exactly the
// step's date, or the run stops, and the table then moves on by one row. Missing values count as
// 0, and the water is stored as a depth over the inflow item's area.
void routingclass::ReadInflows(double** flows, int32_t year, int32_t month, int32_t day,
                               int32_t hour) {
  for (int32_t k = 1; k <= nZL_; ++k) {
    InflowSource& inflow = inflows_[k];
    if (inflow.mode != kInflowFile) continue;
    TimeSeriesTable& table = *inflow.table;
    int32_t y = 0, m = 0, d = 0, h = 0;
    if (table.state() == kTablePastEnd || !table.GetDate(y, m, d, h))
      ThrowFatal(*diag, kInflowEndCode, "FATAL: error reading from ", inflow.file_name,
                 " (or from its buffer) for inflow ", inflow.code, "\nreached end of file!");
    y = InflowFullYear(y);
    if (y != year || m != month || d != day || h != hour)
      ThrowFatal(*diag, kInflowDateCode, "FATAL: error comparing dates in ", inflow.file_name,
                 ":\n     read: ", y, ".", m, ".", d, ", ", h, ". h,\nshould be: ", year, ".",
                 month, ".", day, ", ", hour, ". h.\n");
    const int32_t idx = nsb_ + inflow.code;
    const double water = Present(table.GetValue(inflow.first_value));
    for (int32_t tr = 1; tr <= ntr_; ++tr)
      flows[tr][idx] = Present(table.GetValue(inflow.first_value + tr));
    // Items are numbered tributaries first, then list channels, then inflows, so inflow k is item
    // ntrib_ + nlist_ + k.
    const int32_t item = ntrib_ + nlist_ + k;
    flows[0][idx] = DischargeToDepth(water, items_[item].params.area, dt_);
    table.NextRow();
  }
}

// Water and tracers are copied up to the record's capacity, then the water is replaced by the
// offer. For example, a flow of 2.0 with a debt of 0.5 and a share of 0.4 offers 0.6, and a debt
// above the flow offers 0. The reinfiltrated counters are reset on every fill.
void routingclass::FillOffer(int32_t item, int32_t t) {
  ReinfiltrationRecord& record = records_[t];
  const double flow = flows_[0][t];
  const int32_t row = LookupWQRow(item, flow);
  for (int32_t tr = 0; tr <= std::min(ntr_, kReinfiltrationRiverValues - 1); ++tr)
    record.riverValues[tr] = flows_[tr][t];
  // A subbasin of a list channel offers its own part of the channel's water; a river that owes
  // losing streams water offers that much less.
  record.riverValues[0] = std::max(0.0, flow - stream_debt_[t]) * ShareOfItem(item, t);
  record.reinfiltrated = 0.0;
  record.reinfiltratedStep = 0.0;
  record.offeredWater = DepthToDischarge(record.riverValues[0], items_[item].params.area, dt_);
  record.channelLength = items_[item].record.v[row];
}

void routingclass::SetReinfiltrationRecords(ReinfiltrationRecord* records, int32_t stretch_number) {
  records_ = records;
  stretch_number_ = stretch_number;
  if (records_ == nullptr) return;
  // Each tributary and list item marks its member subbasins and then its own code with the stretch
  // and item numbers. Offers are filled only once flows_ exists; otherwise OfferReinfiltration
  // fills them later.
  for (int32_t i = 1; i <= ntrib_ + nlist_; ++i) {
    auto mark = [&](int32_t code) {
      const int32_t t = IndexOf(code);
      records_[t].stretchNumber = stretch_number_;
      records_[t].itemNumber = i;
      records_[t].channelArea = items_[i].params.area;
      if (flows_ != nullptr) FillOffer(i, t);
    };
    for (int32_t member : items_[i].members) mark(member);
    mark(items_[i].code);
  }
}

void routingclass::OfferReinfiltration() {
  if (records_ == nullptr) return;
  for (int32_t i = 1; i <= ntrib_ + nlist_; ++i) {
    for (int32_t member : items_[i].members) FillOffer(i, IndexOf(member));
    FillOffer(i, IndexOf(items_[i].code));
  }
}

void routingclass::ReleaseMemory() {
  DiagnosticStream& out = *diag;
  out << " free memory TG " << tg_code_;
  for (int32_t i = 1; i <= ItemCount(); ++i) {
    ChannelItem& it = items_[i];
    if (IsInflow(i)) {
      out << ", (only ZL's)";
    } else {
      out << ", OL " << i << " (Subb. " << it.code;
      for (int32_t member : it.members) out << ", " << member;
      out << ")";
    }
    // Resetting the record drops the item's loaded channel table.
    it.record = ChannelRecord{};
  }
  out << ", --> ZLs...";
  for (int32_t k = 1; k <= nZL_; ++k) {
    out << " " << k << ",";
    inflows_[k].table.reset();
  }
  out << ", --> ALs...";
  for (int32_t k = 1; k <= nAL_; ++k) out << " " << k << ",";
  out << ", --> SPs...";
  for (int32_t k = 1; k <= nSP_; ++k) out << " " << k << ",";
  out << " Rest...";
  // Only the rows this stretch made and that are still handed out are withdrawn.
  for (std::size_t n = 0; n < history_rows_.size(); ++n) {
    const auto [tr, sb] = history_slots_[n];
    if (history_[tr][sb] == history_rows_[n].data()) history_[tr][sb] = nullptr;
  }
  history_rows_.clear();
  history_slots_.clear();
  items_.clear();
  inflows_.clear();
  weight_.clear();
  outlet_.clear();
  work_.clear();
  out << "[end-entry]";
  // The base release comes last, after this stretch's own containers are emptied.
  modelobject::ReleaseMemory();
}

}  // namespace velorn
