// The option matrix: preparing a run and what a run shows (see option_matrix.h).
#include "tests/runs/option_matrix.h"

namespace velorn::test {

namespace {

// ---- Preparing a run ---------------------------------------------------------------------------

}  // namespace

// The window the run covers (the days before the coupled program's "Finish").
Window WindowOf(const Combination& row) {
  return row.draw != nullptr ? RanWindow(Draw::Parse(row.draw)) : row.window;
}
// The coupled program ends the run: with "Finish" (code 99) or "StopWithoutSaving".
std::string EndingOf(const Combination& row) {
  if (row.draw == nullptr) return "0";
  const Draw draw = Draw::Parse(row.draw);
  return draw.On("coupling") ? draw.Get("ending") : "0";
}
int StepOf(const Combination& row) {
  return row.draw != nullptr ? Draw::Parse(row.draw).Step() : row.step;
}
int ThreadsOf(const Combination& row) {
  return row.draw != nullptr ? std::stoi(Draw::Parse(row.draw).Get("threads")) : row.threads;
}

namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the control file holds no \"" << from << "\"";
  text.replace(at, from.size(), to);
}

// The state grids and stacks of every model, each written at the end (write code 3) so that a
// warm start can read it, and the snow pack's outflow of the last step (which the bounds read).
void WriteStateAtEnd(std::string& text) {
  std::istringstream names(
      "snowoutflow.dbl theta.stk hh.stk hgeo.stk qunten.stk gwstand.dbl gwtheta.dbl gwlevel.dbl "
      "deltagw.dbl "
      "snowsolid.dbl snowliquid.dbl snowstorage.dbl snowdays.dbl snowage.dbl "
      "interception_storage.dbl temper.stk se.stk pond.dbl gwhead1.dbl gwhead2.dbl gwhead3.dbl "
      "snowtemp.asc "
      "surftemp.asc swes.stk swel.stk tsnow.stk thsnow.stk hhsnow.stk hgsnow.stk qusnow.stk "
      "thick.stk dens.stk upper.asc firn.stk gmb.asc gmbold.asc og1.asc og2.asc og3.asc og5.asc "
      "og6.asc sb1.dbl irrig.dbl sdisp.dbl rainpause.dbl ekin.dbl tsbb.dbl canopy4.asc "
      "canopy5.asc canopy6.asc");
  for (std::string name; names >> name;) {
    const std::size_t at = text.find("\n" + name);
    if (at == std::string::npos) continue;
    const std::size_t code = text.find('\n', at + 1) + 1;
    if (text.compare(code, 2, "0\n") == 0 || text.compare(code, 2, "0 ") == 0) text[code] = '3';
  }
  // The water on the surface (a variable grid: its write code, then its read code).
  const std::size_t surface = text.find(" SurfStorSiltingUp ");
  if (surface != std::string::npos) text[text.find('\n', surface) + 1] = '3';
}

// The switches that start every model from the state the first half wrote.
void ReadStateAtStart(std::string& text) {
  for (const auto& [section, n] :
       std::vector<std::pair<std::string, int>>{{"snow_model", 43},
                                                {"interception_model", 14},
                                                {"unsatzon_model", 88},
                                                {"groundwater_flow", 8},
                                                {"SurfaceRoutingModel", 20},
                                                {"SiltingUpModel", 18},
                                                {"ice_firn", 24}})
    if (Value(text, section, n) == "0") SetValue(text, section, n, "1");
  // Storage mode 2 starts the soil zone from a table depth alone: the second half reads it all.
  if (Value(text, "unsatzon_model", 88) == "2") SetValue(text, "unsatzon_model", 88, "1");
  const std::size_t surface = text.find(" SurfStorSiltingUp ");
  if (surface != std::string::npos) {
    const std::size_t write = text.find('\n', surface) + 1;
    text[text.find('\n', write) + 1] = '1';
  }
  // Dynamic glaciers read their shares and codes as a yearly evaluation in the first half left
  // them.
  for (const std::string name : {"glacier_fraction", "glacier_codes", "permafrost_thaw"}) {
    const std::size_t at = text.find("\n" + name + ".asc ");
    if (at != std::string::npos) text.insert(at + 1 + name.size(), "_end");
  }
}

// The example's daily station tables rewritten with a record per step of `minutes`: the amounts
// of a day (precipitation in mm, global radiation in Wh/m2) shared out equally over its steps,
// the other variables (means and shares) held through the day.
void WriteStepStations(const fs::path& dir, int minutes) {
  const int steps = 1440 / minutes;
  for (const auto& entry : fs::directory_iterator(dir / "stations")) {
    const std::string name = entry.path().filename().string();
    const bool amount = name == "precipitation.txt" || name == "global_radiation.txt";
    const std::vector<std::string> lines = SplitLines(ReadFile(entry.path().string()));
    std::ostringstream out;
    out.precision(17);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      if (n < 5) {
        out << lines[n] << "\n";
        continue;
      }
      std::istringstream fields(lines[n]);
      std::string year, month, day, hour;
      fields >> year >> month >> day >> hour;
      std::vector<double> values;
      for (double value = 0; fields >> value;) values.push_back(value);
      for (int k = 0; k < steps; ++k) {
        out << year << ' ' << month << ' ' << day << ' ' << k * minutes / 60;
        for (const double value : values) out << ' ' << (amount ? value / steps : value);
        out << '\n';
      }
    }
    WriteFile(entry.path().string(), out.str());
  }
}

}  // namespace

// A run of "front-range.ctl" in `dir`, then of "front-range-2.ctl" where there is one, with the
// outside program answering the exchanges where the control file couples one.
RunResult RunDrawn(const fs::path& dir, int processes, int threads) {
  std::vector<std::string> controls = {"front-range.ctl"};
  if (fs::exists(dir / "front-range-2.ctl")) controls.push_back("front-range-2.ctl");
  const bool coupled =
      Value(ReadFile((dir / "front-range.ctl").string()), "ExternalCoupling", 1) == "1";
  // The outside program answers every exchange with the command the draw gave the first.
  const std::string command = coupled && fs::exists(dir / "sync.txt")
                                  ? ReadFile((dir / "sync.txt").string())
                                  : "Command=Continue;\n";
  // A program that ends the run answers so many exchanges first ("partner_ends.txt").
  int answers = -1;
  std::string then;
  if (coupled && fs::exists(dir / "partner_ends.txt")) {
    std::istringstream plan(ReadFile((dir / "partner_ends.txt").string()));
    plan >> answers >> then;
    then += "\n";
  }
  std::atomic<bool> stop = false;
  std::thread partner;
  const RunResult result = RunExampleControl(dir.string(), processes, threads, controls, [&](int) {
    if (coupled)
      partner = std::thread(AnswerExchanges, dir, std::cref(command), std::cref(stop), answers,
                            std::cref(then));
  });
  stop = true;
  if (partner.joinable()) partner.join();
  return result;
}

// The netCDF files of a run's output folder decoded beside them as binary doubles under the
// name they were written for ("theta.stk.nc" gives "theta.stk"), which the checks read as they
// read any grid: a file of several slices is a stack.
void DecodeNetcdfGrids(const fs::path& folder) {
  if (!fs::is_directory(folder)) return;
  const GridGeometry geometry = ReadGridFile((folder / "../zones.asc").string()).geometry;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".nc") names.push_back(entry.path().filename().string());
  for (const std::string& name : names)
    WriteFile((folder / name.substr(0, name.size() - 3)).string(),
              BinaryGridBytes(ReadNetcdfGridFile((folder / name).string(), true, geometry)));
}

// Grids written in a form whose state reads back exactly: binary doubles, or ASCII.
bool ExactState(const std::string& text) {
  return GridForm(text) == "double" || GridForm(text) == "ascii";
}

// Whether value `line` of section `section` switches something on: present and not 0.
bool SwitchedOn(const std::string& text, const char* section, int line) {
  const std::string value = Value(text, section, line);
  return value != "" && value != "0";
}

bool PreSpinUp(const std::string& text) {
  return SwitchedOn(text, "SpinUp") && Value(text, "SpinUp", 2) != "0";
}

namespace {

// The window, the steps and the state of `part` set in the control text. The halves split the
// window after its middle day (at noon of it with `split` "noon" and steps shorter than a day;
// with "step" the first half ends a step before the middle day's end, and that step runs alone
// between them); with spin-up passes the first part runs all passes but the last.
void SetTimes(std::string& text, const Window& window, int step, int report, Part part,
              const std::string& split = "day", bool own_form = false) {
  Window run = window;
  int start_hour = 0;
  std::string end_hour = std::to_string(step == 1440 ? 0 : 24 - step / 60);
  const bool passes = Value(text, "SpinUp", 1) == "1" && std::stoi(Value(text, "SpinUp", 3)) > 1;
  const bool half = part == Part::kFirstHalf || part == Part::kSecondHalf;
  if (passes && half) {
    const int count = std::stoi(Value(text, "SpinUp", 3));
    SetValue(text, "SpinUp", 3, std::to_string(part == Part::kFirstHalf ? count - 1 : 1));
  } else if (half || part == Part::kStep) {
    const int middle = DayOfYear(window.first) + (Days(window) - 1) / 2;
    const bool noon = split == "noon" && step < 1440;
    run = part == Part::kFirstHalf ? Window{window.first, DateOfDay(middle)}
          : part == Part::kStep    ? Window{DateOfDay(middle), DateOfDay(middle)}
                                   : Window{DateOfDay(noon ? middle : middle + 1), window.last};
    if (noon && part == Part::kFirstHalf) end_hour = std::to_string(12 - step / 60);
    if (noon && part == Part::kSecondHalf) start_hour = 12;
    if (split == "step" && part == Part::kFirstHalf && step == 1440)
      run.last = DateOfDay(middle - 1);
    else if (split == "step" && part == Part::kFirstHalf)
      end_hour = std::to_string(24 - 2 * step / 60);
    if (part == Part::kStep && step < 1440) start_hour = 24 - step / 60;
  }
  for (const auto& [n, value] :
       std::vector<std::pair<int, std::string>>{{1, std::to_string(start_hour)},
                                                {2, std::to_string(run.first.day)},
                                                {3, std::to_string(run.first.month)},
                                                {4, std::to_string(run.first.year)},
                                                {5, end_hour},
                                                {6, std::to_string(run.last.day)},
                                                {7, std::to_string(run.last.month)},
                                                {8, std::to_string(run.last.year)}})
    SetValue(text, "model_time", n, value);
  if (step != 1440) {
    SetValue(text, "output_interval", 1, std::to_string(report / 60));
    SetValue(text, "output_interval", 4, std::to_string(step));
    for (const char* section :
         {"radiation_correction", "RegionalSuperposition", "evapotranspiration", "snow_model",
          "interception_model", "unsatzon_model", "routing_model", "special_output",
          "groundwater_flow", "irrigation", "SiltingUpModel", "SurfaceRoutingModel",
          "data_assimilation"})
      if (Value(text, section, 2) == "1440") SetValue(text, section, 2, std::to_string(step));
  }
  // A warm start continues exactly from state written as binary doubles, as the example writes
  // its grids, or as ASCII (a state's grids every digit): the halves and the straight run they
  // continue write them, whichever form a draw's straight runs write (floats keep less; with
  // `own_form` the halves keep the draw's form).
  if (part != Part::kWhole && !own_form && !ExactState(text)) SetGridForm(text, "double");
  EXPECT_TRUE(part == Part::kWhole || own_form || ExactState(text))
      << "the example's control file writes its grids in another form than binary doubles";
  WriteStateAtEnd(text);
  if (part != Part::kWhole && PreSpinUp(text)) SetValue(text, "SpinUp", 2, "0");
  if (part == Part::kSecondHalf || part == Part::kStep) ReadStateAtStart(text);
}

// A soil of the soil table: each layer's saturated water content and thickness (m), index 1 the
// top layer (each layer of a horizon has the horizon's).
struct SoilProfile {
  std::vector<double> saturated = {0.0}, thickness = {0.0};
  double Capacity() const {  // mm
    return 1000 * std::inner_product(saturated.begin(), saturated.end(), thickness.begin(), 0.0);
  }
};

// The soils of the soil table of the control text, by code.
std::map<long, SoilProfile> Soils(const std::string& text) {
  std::map<long, SoilProfile> soils;
  const std::string table = SectionText(text, "soil_table");
  const auto numbers = [](const std::string& entry, const std::string& key) {
    std::vector<double> values;
    const std::size_t at = entry.find(" " + key + " =");
    if (at == std::string::npos) return values;
    const std::size_t from = entry.find('=', at) + 1;
    std::istringstream in(entry.substr(from, entry.find(';', from) - from));
    for (double value = 0; in >> value;) values.push_back(value);
    return values;
  };
  for (std::size_t open = table.find('{'); open != std::string::npos;
       open = table.find('{', open + 1)) {
    const std::size_t line = table.rfind('\n', open) + 1, close = table.find('}', open);
    const std::string entry = " " + table.substr(open + 1, close - open - 1);
    const std::vector<double> layers = numbers(entry, "layers"),
                              saturated = numbers(entry, "theta_sat"),
                              thickness = numbers(entry, "thickness");
    SoilProfile& soil = soils[std::atol(table.c_str() + line)];
    for (std::size_t h = 0; h < layers.size() && h < saturated.size() && h < thickness.size();
         ++h) {
      const auto count = static_cast<std::size_t>(layers[h]);
      soil.saturated.insert(soil.saturated.end(), count, saturated[h]);
      soil.thickness.insert(soil.thickness.end(), count, thickness[h]);
    }
  }
  return soils;
}

// The symbols of the stores that the multipoint file "points.txt" shows at a sample of cells
// every step (see `AddStorePoints`), with their grids' identifiers.
const std::vector<std::pair<const char*, const char*>> kStorePoints = {
    {"SWE", "snow_storage_total"},   {"SWS", "snowstorage_solid"}, {"SWL", "snowstorage_liquid"},
    {"IS", "interception_storage0"}, {"PD", "ponding_storage"},    {"GWD", "groundwater_distance"}};

// The stores of every 97th cell of the basin (and each soil layer's water content there) added
// to the multipoint file "points.txt", so that the bounds hold per cell in every step. A store
// that the combination lacks shows -9999.
void AddStorePoints(std::string& text, const fs::path& dir) {
  const std::string block = "filename = points.txt;\n";
  const std::size_t at = text.find(block);
  if (at == std::string::npos) return;
  const GridFile zones = ReadGridFile((dir / "zones.asc").string());
  const GridGeometry& g = zones.geometry;
  std::vector<std::pair<double, double>> cells;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < zones.values.size(); ++i)
    if (zones.values[i] > -9999 && seen++ % 97 == 0) {
      const auto row = static_cast<double>(i / static_cast<std::size_t>(g.ncols) + 1),
                 column = static_cast<double>(i % static_cast<std::size_t>(g.ncols) + 1);
      cells.emplace_back(g.xll + (column - 0.5) * g.cellsize,
                         g.yll + (g.nrows - row + 0.5) * g.cellsize);
    }
  std::size_t layers = 0;
  for (const auto& [code, soil] : Soils(text)) layers = std::max(layers, soil.saturated.size() - 1);
  // An entity of the cells (at `level` of a stack), on a line of its own.
  const auto entity = [&](const std::string& id, const std::string& symbol, std::size_t level) {
    std::string x, y, levels;
    for (const auto& [cx, cy] : cells) {
      x += " " + std::to_string(std::lround(cx)), y += " " + std::to_string(std::lround(cy));
      levels += " " + std::to_string(level);
    }
    return "entity { ID = " + id + "; Symbol = " + symbol + "; Xcoords =" + x + "; Ycoords =" + y +
           ";" + (level > 0 ? " Level =" + levels + ";" : "") + " }\n";
  };
  std::string entities;
  for (const auto& [symbol, id] : kStorePoints) entities += entity(id, symbol, 0);
  for (std::size_t level = 1; level <= layers; ++level) entities += entity("theta", "TH", level);
  text.insert(at + block.size(), entities);
}

// Precipitation read as grids (interpolation method 9), or corrected on the grid as the
// regional superposition asks (after the interpolators and the superposition), is corrected for
// the gauges' under-catch cell by cell after the interpolator's table is taken: no table shows
// what the cells receive (but the superposition's own table, where it makes the precipitation).
bool UntabledPrecipitation(const std::string& text) {
  const std::string superposition = Value(text, "RegionalSuperposition", 1);
  return (Value(text, "precipitation", 1) == "9" ||
          (!Value(text, "precipitation", 1).empty() && !superposition.empty() &&
           superposition != "0")) &&
         Value(text, "precipitation_correction", 1) == "1";
}

// The line of the precipitation's result grid in its section (the station table of methods 6
// and 8 takes two lines); its write code follows it.
int PrecipitationGridLine(const std::string& text) {
  const std::string method = Value(text, "precipitation", 1);
  return method == "6" || method == "8" ? 5 : 4;
}

// The name of the precipitation grid's sum over the run: its result grid's, ".sum" for the
// extension.
std::string PrecipitationSum(const std::string& text) {
  const std::string grid = Value(text, "precipitation", PrecipitationGridLine(text));
  return grid.substr(0, grid.rfind('.')) + ".sum";
}

}  // namespace

// The copy of the example for `row` in `dir`, cut to `part`; returns its control text.
std::string Prepare(const Combination& row, const fs::path& dir, Part part, bool own_form) {
  const std::string control = CopyExample(dir);
  WriteFile((dir / "MpiSpeedFactor.dat").string(), "1.0\n");
  // A run its coupled program finishes has the draw's window; the halves of its warm start and
  // the straight run they continue cover the days it ran, answered as the draw's other runs.
  const Window window = row.draw != nullptr ? Draw::Parse(row.draw).window : row.window;
  const int step = StepOf(row);
  PrepareInputs(dir, window, step);
  if (step < 1440) WriteStepStations(dir, step);
  std::string text;
  if (row.draw != nullptr) {
    text = Compose(Draw::Parse(row.draw), dir);
    for (const auto& [from, to] : row.edits) Replace(text, from, to);
  } else {
    text = ReadFile(
        (row.variant[0] == '\0' ? fs::path(control) : ExampleDir() / row.variant).string());
    // The runoff storages pass their water on within the step: what leaves a subbasin is its
    // runoff at the runoff's concentration.
    if (text.find("12 12      # kelsqd") != std::string::npos) {
      Replace(text, "12 12      # kelsqd", "0.0001 0.0001 # kelsqd");
      Replace(text, "48 48      # kelsqi", "0.0001 0.0001 # kelsqi");
    }
    for (const auto& [from, to] : row.edits) Replace(text, from, to);
    // Two tracers with the rain and in the soil, where the options allow tracers.
    if (Value(text, "unsatzon_model", 4) != "2") {
      const auto [tracers, declared] = AddRainTracers(text);
      Replace(text, tracers, declared);
    }
  }
  AddStorePoints(text, dir);
  // Where no table shows the precipitation the cells receive, the sum of its grid over the run
  // does: it is taken when the grid is written, after the correction and before the snow that
  // deposition adds or the irrigation water.
  if (UntabledPrecipitation(text))
    SetValue(text, "precipitation", PrecipitationGridLine(text) + 1, "10");
  // A draw's models report their progress every step or once a day (the tables write a row
  // every step whichever it is).
  const int report =
      row.draw != nullptr && Draw::Parse(row.draw).Get("report") == "day" ? 1440 : step;
  SetTimes(text, part == Part::kWhole ? window : WindowOf(row), step, report, part,
           row.draw != nullptr ? Draw::Parse(row.draw).Get("split") : "day", own_form);
  if (part == Part::kWhole && EndingOf(row) == "finish")
    PlanPartnerEnding(Draw::Parse(row.draw), dir);
  if (row.draw != nullptr) SetIntervals(Draw::Parse(row.draw), text);
  WriteFile(control, text);
  // "controls=2": the invocation runs the draw's control file, then its copy into "output2/".
  if (part == Part::kWhole && row.draw != nullptr && Draw::Parse(row.draw).On("controls"))
    WriteFile((dir / "front-range-2.ctl").string(), SecondControl(text));
  return text;
}

namespace {

// ---- What a run shows ----------------------------------------------------------------------


}  // namespace

// The intervals of the sub-models of `text` that are on, in steps of `step` minutes: the model
// names each one other than 1 in a WARNING.
std::vector<double> Paces(const std::string& text, int step) {
  std::vector<double> paces;
  for (const char* section :
       {"radiation_correction", "RegionalSuperposition", "evapotranspiration", "snow_model",
        "interception_model", "unsatzon_model", "routing_model", "special_output",
        "groundwater_flow", "irrigation", "SiltingUpModel", "SurfaceRoutingModel"}) {
    const std::string on = Value(text, section, 1);
    if (!on.empty() && on != "0")
      paces.push_back(std::atoi(Value(text, section, 2).c_str()) / static_cast<double>(step));
  }
  return paces;
}

namespace {

// The longest of them (at least 1).
double Pace(const std::string& text, int step) {
  const std::vector<double> paces = Paces(text, step);
  return std::max(1.0, paces.empty() ? 1.0 : *std::max_element(paces.begin(), paces.end()));
}

double Number(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  return at == std::string::npos ? 0.0 : std::stod(line.substr(line.find('=', at) + 1));
}

// The concentration at which every water of a run comes: each tracer's rain, soil and aquifer
// water (and the inflow from outside, where one runs) at one value above 0, and no water that
// brings none of it: snow that deposition adds, water that a snow pack's energy balance
// condenses out of the air, glaciers' ice and firn, what lakes hold at the start and the river
// water of irrigation (the channels start with water that brings none), what data assimilation
// sets into the stores, the water a coupled program's rising water table puts into the columns.
double UniformConcentration(const Features& f) {
  const int snow = std::atoi(Value(f.text, "snow_model", 3).c_str());
  const bool condensing = snow == 5 || snow == 6 || snow == 7 || snow == 11;
  if (f.tracers.empty() || f.deposited_snow || condensing || f.glaciers ||
      SwitchedOn(f.text, "lake_model") || Value(f.text, "irrigation", 1) == "1" ||
      SwitchedOn(f.text, "data_assimilation") ||
      f.text.find(" GWTableExtern ") != std::string::npos)
    return 0;
  const double c = f.tracers.front().rain;
  for (const Tracer& t : f.tracers)
    if (t.rain != c || t.soil != c || t.aquifer != c || (t.inflow != 0 && t.inflow != c)) return 0;
  return c > 0 ? c : 0;
}

}  // namespace

Features Derive(const std::string& text, const Window& window, int step) {
  Features f;
  f.text = text;
  f.soil = Value(text, "unsatzon_model", 1) == "1";
  f.routing = f.soil && Value(text, "routing_model", 1) != "0";
  f.groundwater = SwitchedOn(text, "groundwater_flow");
  // Runoff storages that hold their water over the steps: their water is in no table (the
  // account's dS_concentration), their solute in the runoff concentration's booking.
  const bool held_runoff = f.soil && !(std::stod(Value(text, "unsatzon_model", 82)) < 0.01 &&
                                       std::stod(Value(text, "unsatzon_model", 83)) < 0.01);
  f.untabled_precipitation = UntabledPrecipitation(text);
  const std::string form = GridForm(text);
  f.grid_ext = form == "ascii" || form == "netcdf" ? ".asc" : form == "float" ? ".flt" : ".dbl";
  f.grid_precision = form == "ascii" ? 5e-6 : form == "double" ? 0.0 : 6e-8;
  f.glaciers = !Value(text, "ice_firn", 1).empty();
  f.dynamic = f.glaciers && std::stoi(Value(text, "ice_firn", 1)) > 10 &&
              text.find(" GlacierizedCells ") != std::string::npos;
  const bool passes = Value(text, "SpinUp", 1) == "1";
  f.passes = passes ? std::stoi(Value(text, "SpinUp", 3)) : 1;
  // (Response units, which every spin-up has, copy their masters' stores, data assimilation
  // sets stores, static glaciers' storages take a subbasin's melt.)
  f.local = !f.groundwater && !f.glaciers;
  for (const char* mover : {"SpinUp", "irrigation", "SurfaceRoutingModel", "SiltingUpModel",
                            "data_assimilation", "lake_model"})
    f.local &= !SwitchedOn(text, mover);
  f.steps = Days(window) * 1440 / step * f.passes;
  f.step = step;
  f.pace = Pace(text, step);

  // (An external water table of a coupled program puts water into the columns that no table
  // shows.)
  for (const char* store : {"ice_firn", "groundwater_flow", "lake_model", "SurfaceRoutingModel",
                            "SiltingUpModel", "data_assimilation", "ExternalCoupling"})
    f.untabled_stores |= SwitchedOn(text, store);
  // Snow methods with deposition add snow that the precipitation table does not show.
  const int snow = std::atoi(Value(text, "snow_model", 3).c_str());
  f.deposited_snow = snow == 7 || snow == 9 || snow == 10 || snow == 11 || snow == 13 || snow == 14;
  f.untabled_stores |= f.deposited_snow;
  f.untabled_stores |= held_runoff || f.untabled_precipitation;
  // With sub-steps the tables of the stores hold their mean over the sub-steps of a report.
  f.untabled_stores |= Value(text, "soil_surface_groundwater_substeps", 1) != "1";
  f.untabled_stores |= Value(text, "irrigation", 1) == "1" || passes ||
                       Value(text, "unsatzon_model", 4) != "0" ||
                       Value(text, "unsatzon_model", 5) == "1";
  const std::vector<std::size_t> lines = ValueLines(text, "substance_transport");
  const int count = std::max(0, std::stoi(Value(text, "substance_transport", 1)));
  const std::string grids = SectionText(text, "variable_grids");
  for (int t = 1; t <= count && static_cast<std::size_t>(t) < lines.size(); ++t) {
    const std::string line = text.substr(lines[t], text.find('\n', lines[t]) - lines[t]);
    Tracer tracer;
    std::istringstream words(line);
    words >> tracer.name;
    tracer.evaporating = line.find(" evaporating") != std::string::npos;
    tracer.decaying = line.find(" radioactive") != std::string::npos;
    tracer.soil = Number(line, "soilini");
    tracer.aquifer = Number(line, "gwini");
    if (SectionText(text, "routing_model").find("= extern inflow.txt") != std::string::npos)
      tracer.inflow = 2;
    const std::size_t input = grids.find("concflux_tracer_" + std::to_string(t) + "_input ");
    if (input != std::string::npos) {
      std::istringstream values(grids.substr(grids.find(' ', input)));
      double fill = 0;
      values >> fill >> tracer.rain;
    }
    f.tracers.push_back(tracer);
  }
  f.uniform = UniformConcentration(f);
  std::istringstream descriptions(SectionText(text, "routing_model"));
  for (std::string line; std::getline(descriptions, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    for (std::size_t i = 0; i + 3 < w.size(); ++i) {
      if (w[i] == "SP" && w[i + 2] == "file") f.reservoirs.push_back(w[i + 4]);
      if (w[i] == "AL" && (w[i + 3] == "extern" || w[i + 3] == "extern_with_rule"))
        f.abstractions.push_back(w[i + 4]);
      if (w[i] == "output" && w[i + 1] == "=") f.abstractions.push_back(w[i + 2]);
    }
  }
  return f;
}

// The FATAL entries of a run's diagnostics (level 0) and its ERROR entries, and the FATAL and
// ERROR lines of its standard error.
std::string FatalLines(const RunResult& result) {
  std::string lines;
  for (const std::string& line : SplitLines(result.diag))
    if (line.find("level=\"0\"") != std::string::npos || line.find("ERROR") != std::string::npos)
      lines += line.substr(0, 400) + "\n";
  // Another process than 0 writes its entries to its standard error, with its rank.
  for (const std::string& line : SplitLines(result.err))
    if (line.find("FATAL") != std::string::npos || line.find("ERROR") != std::string::npos ||
        line.starts_with("(mpi-rank"))
      lines += line.substr(0, 400) + "\n";
  return lines;
}

// The exit status and the FATAL lines of a run (all of it when there are none).
std::string Messages(const RunResult& result) {
  const std::string lines = FatalLines(result);
  return "exit status " + std::to_string(result.exit_status) + "\n" +
         (lines.empty() ? result.Describe() : lines);
}

// The rows of a zone table (none when the run did not write it).
std::vector<std::vector<double>> Table(const std::string& path) {
  return fs::exists(path) ? ZoneTableRows(path) : std::vector<std::vector<double>>{};
}

// The data rows of a text file (those that begin with a digit), each as its numbers.
std::vector<std::vector<double>> DataRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  if (!fs::exists(path)) return rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) == 0) continue;
    std::istringstream in(line);
    rows.emplace_back();
    for (std::string word; in >> word;) {
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      if (end != word.c_str()) rows.back().push_back(value);
    }
  }
  return rows;
}

BalanceTable ReadBalance(const std::string& text) {
  BalanceTable table;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2) continue;
    if (words[0] == "period") {
      table.columns.assign(words.begin() + 2, words.end());
      continue;
    }
    std::vector<double> values;
    for (std::size_t k = 2; k < words.size(); ++k) {
      char* end = nullptr;
      values.push_back(std::strtod(words[k].c_str(), &end));
      if (end == words[k].c_str() || *end != '\0') values.back() = std::nan("");
    }
    if (values.size() != table.columns.size())
      table.malformed.push_back(line.substr(0, 120));
    else
      table.rows.push_back({words[0] + " subbasin " + words[1], values});
  }
  return table;
}

// The model's own account: every value finite, the residual of each row recomputed from its
// terms (inputs up to "E_interception", then evaporation and runoff, then the storage changes
// "dS_..."), both it and the printed one within round-off of 0, and the terms that only mend the
// books. `half` names the run in the messages ("", "first half ", "second half ").
void CheckAccount(const Features& f, const std::string& out, Failures& failures,
                  const std::string& half) {
  const std::string account = ReadFile(out + "water_balance.txt");
  const BalanceTable table = ReadBalance(account);
  if (table.rows.empty())
    failures.push_back({"water account", half + "no rows in water_balance.txt"});
  for (const std::string& line : table.malformed)
    failures.push_back({"water account", half + "a row without every column: " + line});
  const std::size_t out_from = table.Column("E_interception"),
                    residual_at = table.Column("residual"),
                    alignment_at = table.Column("snow_alignment");
  if (out_from >= table.columns.size() || residual_at >= table.columns.size())
    return failures.push_back({"water account", half + "no columns E_interception and residual"});
  for (const auto& [key, values] : table.rows) {
    const std::string where = half + key + ": ";
    double recomputed = 0, rounding = 5e-10;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (!std::isfinite(values[k]))
        failures.push_back(
            {"water account", where + table.columns[k] + " " + std::to_string(values[k])});
      if (k == residual_at) continue;
      // Inputs add; evaporation, runoff and every storage change "dS_..." (all after them) take.
      recomputed += k < out_from ? values[k] : -values[k];
      rounding += 5e-7;  // six decimals
    }
    const double printed = values[residual_at];
    if (!(std::abs(recomputed) <= 1e-6 + rounding) || !(std::abs(printed) <= 1e-6))
      failures.push_back({"water account", where + "residual " + std::to_string(printed) +
                                               ", from the terms " + std::to_string(recomputed)});
    else if (!(std::abs(recomputed - printed) <= rounding))
      failures.push_back({"water account", where + "the terms give the residual " +
                                               std::to_string(recomputed) + ", the row says " +
                                               std::to_string(printed)});
    if (alignment_at < values.size() && !(std::abs(values[alignment_at]) <= 1e-6))
      failures.push_back({"snow_alignment", where + std::to_string(values[alignment_at]) + " mm"});
  }
  // The groundwater solution's imbalance stays within what its tolerance leaves in each step:
  // the largest change of a sweep on the storage coefficient the sweep gives a cell (its layer's
  // where the head stands at its top, else layer 1's), summed over the layers as the account
  // sums them. Where the run warned that sweeps ended at maxiter above the error allowed, the
  // largest change its reports give.
  const std::size_t iteration_at = table.Column("groundwater_iteration");
  if (!f.groundwater || iteration_at >= table.columns.size()) return;
  const auto coefficient = [&](int l) {
    const std::string key = "gw_storage_coeff_" + std::to_string(l) + " ";
    const std::size_t line = f.text.find(key);
    const std::size_t at = f.text.find("defaultValue=", line);
    return line == std::string::npos ? 0.0 : ReadDouble(f.text.substr(at + 13, 24));
  };
  double storage = 0;
  for (int l = 1; l <= std::stoi(Value(f.text, "groundwater_flow", 9)); ++l)
    storage += std::max(coefficient(1), coefficient(l));
  double change = std::stod(Value(f.text, "groundwater_flow", 5));
  const std::string diag = ReadFile(out + "../Velorn_Diag_0.xml");
  if (diag.find("did not converge in") != std::string::npos)
    for (std::size_t at = diag.find(" err "); at != std::string::npos;
         at = diag.find(" err ", at + 1))
      change = std::max(change, ReadDouble(diag.substr(at + 5, 24)));
  const double tolerance = change * 1000 * storage;
  const double substeps = std::stod(Value(f.text, "soil_surface_groundwater_substeps", 1));
  for (const auto& [key, values] : table.rows)
    if (std::abs(values[iteration_at]) > tolerance * f.steps * substeps)
      failures.push_back(
          {"groundwater_iteration", half + key + ": " + std::to_string(values[iteration_at]) +
                                        " mm over " + std::to_string(f.steps) + " steps"});
}

// Half a unit of the last digit a table writes of `value`: six significant digits ("%g"), or
// `decimals` decimals.
double Rounding(double value, int decimals) {
  if (decimals >= 0) return 0.5 * std::pow(10.0, -decimals);
  return value == 0.0 ? 0.0 : 0.5 * std::pow(10.0, std::floor(std::log10(std::abs(value))) - 5);
}

// What the rounding of two table values can change in their product.
double ProductRounding(double a, double da, double b, double db) {
  return std::abs(a) * db + std::abs(b) * da + da * db;
}

namespace {

// The precipitation of each step of the window (mm): the example's one station, its records in
// the window (from the run's first hour on its first day to its last on its last day: a warm
// start's halves may split a day), corrected for the gauge's under-catch by the station's
// temperature and wind, as every cell takes it. The irrigation water that joins it is not the
// rain's.
std::vector<double> StationPrecipitation(const std::string& run, const Features& f,
                                         const Window& window) {
  const auto hour_of = [&](int n, int day, int month, int year) {
    const bool run_day = std::to_string(window.first.day) == Value(f.text, "model_time", day) &&
                         std::to_string(window.first.month) == Value(f.text, "model_time", month) &&
                         std::to_string(window.first.year) == Value(f.text, "model_time", year);
    return run_day ? std::stoi(Value(f.text, "model_time", n)) : -1;
  };
  // The hours of the run's first and last steps where the window's days are the run's.
  const int first_hour = std::max(0, hour_of(1, 2, 3, 4));
  const bool last_is_run = std::to_string(window.last.day) == Value(f.text, "model_time", 6) &&
                           std::to_string(window.last.month) == Value(f.text, "model_time", 7) &&
                           std::to_string(window.last.year) == Value(f.text, "model_time", 8);
  const int last_hour = last_is_run ? std::stoi(Value(f.text, "model_time", 5)) : 24;
  const auto records = [&](const std::string& variable) {
    std::vector<double> values;
    for (const std::string& line : SplitLines(ReadFile(run + "stations/" + variable + ".txt"))) {
      std::istringstream in(line);
      int year = 0, month = 0, day = 0, hour = 0;
      double value = 0;
      if (!(in >> year >> month >> day >> hour >> value)) continue;
      const int n = DayOfYear({day, month, year});
      if (n >= DayOfYear(window.first) && n <= DayOfYear(window.last) &&
          (n != DayOfYear(window.first) || hour >= first_hour) &&
          (n != DayOfYear(window.last) || hour <= last_hour))
        values.push_back(value);
    }
    return values;
  };
  const std::vector<double> p = records("precipitation"), t = records("temperature"),
                            w = records("wind_speed");
  const auto correction = [&](int n) {
    return std::stod(Value(f.text, "precipitation_correction", n));
  };
  const bool corrected = Value(f.text, "precipitation_correction", 1) == "1";
  std::vector<double> steps(p.size());
  for (std::size_t k = 0; k < p.size(); ++k)
    steps[k] = p[k] * (!corrected             ? 1.0
                       : t[k] > correction(2) ? correction(3) + correction(4) * w[k]
                                              : correction(5) + correction(6) * w[k]);
  return steps;
}

}  // namespace

// Whether every cell takes the one station's precipitation: a table of one station, the
// example's interpolation and no regional superposition; and whether its correction takes the
// temperature and wind of the example's stations (at the gauge, as `StationPrecipitation`
// reads them), not of other tables.
bool UniformPrecipitation(const Features& f, const std::string& run) {
  const std::string superposition = Value(f.text, "RegionalSuperposition", 1);
  if (Value(f.text, "precipitation", 1) != "1" || (superposition != "" && superposition != "0"))
    return false;
  if (Value(f.text, "temperature", 2) != "stations/temperature.txt" ||
      Value(f.text, "wind_speed", 2) != "stations/wind_speed.txt")
    return false;
  for (const std::string& line : SplitLines(ReadFile(run + Value(f.text, "precipitation", 2)))) {
    if (!line.starts_with("YYYY")) continue;
    std::istringstream in(line);
    int words = 0;
    for (std::string w; in >> w;) ++words;
    return words == 5;
  }
  return false;
}

// The precipitation of each report of the window (mm) per subbasin 1..5: the station's where
// every cell takes it (an account independent of the model's tables), else the subbasins'
// means of the model's table (with spin-up passes, the first pass's reports).
std::vector<std::vector<double>> SubbasinPrecipitation(const Features& f, const std::string& out,
                                                       const Window& window) {
  std::vector<std::vector<double>> rows;
  // Where no table shows what the cells receive, the sum of the precipitation grid over the run
  // does (one row of subbasin means; with spin-up passes the sum of the last pass alone).
  if (f.untabled_precipitation) {
    const std::vector<double> zones = GridCells(out + "../zones.asc"), cells = SubbasinCells(out);
    const std::vector<double> sum = GridCells(out + PrecipitationSum(f.text));
    rows.emplace_back(5, 0.0);
    for (std::size_t i = 0; i < zones.size() && i < sum.size(); ++i)
      if (const long s = std::lround(zones[i]); zones[i] > -9999 && s >= 1 && s <= 5)
        rows[0][s - 1] += sum[i] / cells[s - 1];
    return rows;
  }
  if (UniformPrecipitation(f, out + "../")) {
    for (const double p : StationPrecipitation(out + "../", f, window))
      rows.push_back(std::vector<double>(5, p));
    return rows;
  }
  const auto table = ZoneTableRows(out + "precipitation.stat");
  for (std::size_t d = 1; d < table.size() && rows.size() * f.passes < table.size() - 1; ++d)
    rows.push_back(table[d]);
  return rows;
}

// Whether response units from a grid of their own (no class definitions) span soils: a member of
// another soil holds other water at its master's water contents, which the copy gives or takes
// (the account's response_units term), and no table shows that water.
bool UnitsOverSoils(const std::string& text, const std::string& run) {
  if (!SwitchedOn(text, "SpinUp") || Value(text, "SpinUp", 4) != "0") return false;
  std::istringstream lines(SectionText(text, "standard_grids"));
  std::string file;
  for (std::string line; std::getline(lines, line);)
    if (line.find(" HydrologicResponseUnits ") != std::string::npos)
      file = line.substr(0, line.find(' '));
  if (file.empty()) return false;
  const std::vector<double> units = GridCells(run + file), soils = GridCells(run + "soil.asc");
  std::map<double, double> soil_of;
  for (std::size_t i = 0; i < units.size() && i < soils.size(); ++i) {
    if (!(units[i] > -9999)) continue;
    const auto [at, added] = soil_of.emplace(units[i], soils[i]);
    if (!added && at->second != soils[i]) return true;
  }
  return false;
}

// The outside account from the tables alone, per subbasin: precipitation - real
// evapotranspiration - runoff over the reports after the first, less the change of the stores
// from the first report to the last (the tables hold the stores at the end of each report).
// The tables round to 3 to 6 digits: a thousandth of a mm for the stores, 1e-5 mm a step for
// the fluxes (the precipitation's too where it is the model's table).
void CheckOutsideAccount(const Features& f, const std::string& out, const Window& window,
                         Failures& failures) {
  const std::vector<std::vector<double>> precipitation = SubbasinPrecipitation(f, out, window);
  const auto runoff = ZoneTableRows(out + "qg.stat");
  // Without the evapotranspiration model (no "etr.stat") the evaporation is in the tables of the
  // grids the others fill: the soil zone's total ("etr0.stat"), the leaves' (the interception
  // model's table) and the snow's ("snowevap.stat").
  const bool et = fs::exists(out + "etr.stat");
  auto evaporation = ZoneTableRows(out + (et ? "etr.stat" : "etr0.stat"));
  for (const char* table : {"interception_evaporation.stat", "snowevap.stat"}) {
    if (et || !fs::exists(out + table)) continue;
    const auto rows = ZoneTableRows(out + table);
    for (std::size_t d = 1; d < evaporation.size() && d < rows.size(); ++d)
      for (std::size_t s = 0; s < 5; ++s) evaporation[d][s] += rows[d][s];
  }
  // The canopy snow's sublimation leaves outside the total real evapotranspiration.
  const auto sublimation =
      fs::exists(out + "canopy_sublimation.stat")
          ? ZoneTableRows(out + "canopy_sublimation.stat")
          : std::vector<std::vector<double>>(runoff.size(), std::vector<double>(5, 0.0));
  std::vector<double> residuals(5, 0.0);
  for (std::size_t d = 2; d < runoff.size() && d <= precipitation.size(); ++d)
    for (std::size_t s = 0; s < 5; ++s)
      residuals[s] +=
          precipitation[d - 1][s] - evaporation.at(d)[s] - sublimation.at(d)[s] - runoff.at(d)[s];
  for (const char* store :
       {"snowstorage.stat", "interception_storage.stat", "canopy_load.stat", "sb2.stat"}) {
    if (!fs::exists(out + store)) continue;
    const auto content = ZoneTableRows(out + store);
    for (std::size_t s = 0; s < 5; ++s) residuals[s] -= content.back()[s] - content.at(1)[s];
  }
  // The model's precipitation table holds three decimals.
  const double per_row = UniformPrecipitation(f, out + "../") ? 4e-5 : 4e-5 + 5e-4;
  for (std::size_t s = 0; s < 5; ++s)
    if (!(std::abs(residuals[s]) <= 2e-3 + per_row * static_cast<double>(runoff.size())))
      failures.push_back({"outside account", "subbasin " + std::to_string(s + 1) + ": " +
                                                 std::to_string(residuals[s]) + " mm"});
}

// Half a unit of the last digit of a number as a table printed it.
double PrintedRounding(const std::string& word) {
  const std::size_t dot = word.find('.'), e = word.find_first_of("eE");
  const int decimals = dot == std::string::npos
                           ? 0
                           : static_cast<int>((e == std::string::npos ? word.size() : e) - dot - 1);
  const int exponent = e == std::string::npos ? 0 : std::stoi(word.substr(e + 1));
  return 0.5 * std::pow(10.0, exponent - decimals);
}

// A row of a booking file (its subbasins 1..5, then the basin), zeros without it.
std::vector<double> BookedRow(const std::string& path, const std::string& name) {
  std::vector<double> values(6, 0.0);
  if (!fs::exists(path)) return values;
  for (const std::string& line : SplitLines(ReadFile(path)))
    if (line.starts_with(name + "\t")) {
      std::istringstream in(line.substr(name.size() + 1));
      for (double& v : values) in >> v;
    }
  return values;
}

TableSums SumRows(const std::string& path, bool last_only) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 9 && std::isdigit(static_cast<unsigned char>(words[0][0])) != 0)
      rows.push_back(words);
  }
  TableSums table;
  for (std::size_t r = last_only && !rows.empty() ? rows.size() - 1 : 0; r < rows.size(); ++r)
    for (std::size_t s = 0; s < 5; ++s) {
      table.sums[s] += ReadDouble(rows[r][4 + s]);
      table.rounding[s] += PrintedRounding(rows[r][4 + s]);
    }
  return table;
}

std::vector<HeldTerm> TableMap() {
  const fs::path map =
      ExampleDir().parent_path().parent_path() / "scripts/water-balance-tables.txt";
  std::vector<HeldTerm> terms;
  for (const std::string& line : SplitLines(ReadFile(map.string()))) {
    std::istringstream fields(line);
    HeldTerm held;
    if ((fields >> held.term >> held.table >> held.columns) && !held.term.starts_with('#') &&
        held.columns != "-")
      terms.push_back(held);
  }
  return terms;
}

void AddHeld(HeldColumns& held, const std::string& columns, const std::string& table,
             const TableSums& sums, double sign) {
  auto& [names, together] = held[columns];
  if (names.find(table) == std::string::npos) names += (names.empty() ? "" : " + ") + table;
  for (std::size_t s = 0; s < 5; ++s) {
    together.sums[s] += sign * sums.sums[s];
    together.rounding[s] += sums.rounding[s];
  }
}

// The tables' values against the account's row "run subbasin <s>" of each subbasin, to the
// rounding of both; `half` and `note` go into the messages.
void CompareHeld(const BalanceTable& account, const HeldColumns& held, const std::string& check,
                 const std::string& half, const std::string& note, Failures& failures) {
  for (const auto& [columns, tables] : held)
    for (std::size_t s = 0; s < 5; ++s) {
      const std::string key = "run subbasin " + std::to_string(s + 1);
      const auto row = std::find_if(account.rows.begin(), account.rows.end(),
                                    [&](const auto& r) { return r.first == key; });
      if (row == account.rows.end()) {
        failures.push_back({check, half + "no row \"" + key + "\" in the account"});
        return;
      }
      const TableSums& sums = tables.second;
      double booked = 0, rounding = sums.rounding[s] + 1e-9;
      std::istringstream names(columns);
      for (std::string name; std::getline(names, name, '+');) {
        const std::size_t at = account.Column(name);
        if (at >= account.columns.size()) continue;
        booked += row->second[at];
        rounding += 5e-7;
      }
      if (!(std::abs(sums.sums[s] - booked) <= rounding))
        failures.push_back({check, half + tables.first + " subbasin " + std::to_string(s + 1) +
                                       ": " + std::to_string(sums.sums[s]) + " mm, the account's " +
                                       columns + " " + std::to_string(booked) + " mm" + note});
    }
}

// The tables a user reads hold the model's account over the run, per subbasin: the map that
// scripts/water-balance reads (scripts/water-balance-tables.txt) names the account's terms each
// table holds. The canopy's stores start empty, so the last reports of their tables are the
// account's change of them; the reports of a flux table (of every spin-up pass, as the
// account's) add up to its terms, to the rounding of both: precipitation.stat the precipitation,
// qg.stat the runoff, etr.stat the evaporation but the canopy's sublimation,
// canopy_sublimation.stat that. The runoff the river network received
// ("routing_solute.txt", water_runoff) is the soil zone's runoff of its table (surface
// routing's, qgsr.stat, where that runs). The other stores' tables are held to the account in
// the second half of the warm start (CheckStoreTables). The terms no table holds are the
// account's alone, which CheckAccount closes.
void CheckTablesAgainstAccount(const Features& f, const std::string& out, Failures& failures) {
  const BalanceTable account = ReadBalance(ReadFile(out + "water_balance.txt"));
  HeldColumns held;
  for (const HeldTerm& m : TableMap()) {
    // The leaves and the canopy's snow start empty: their tables' last report is the change.
    if ((m.term.starts_with('d') && m.columns != "dS_canopy") ||
        !fs::exists(out + m.table + ".stat"))
      continue;
    // Where the cells receive more than the precipitation table (deposited snow, grids corrected
    // after their table), the account's precipitation is its own.
    if (m.columns == "precipitation" && (f.deposited_snow || f.untabled_precipitation)) continue;
    AddHeld(held, m.columns, m.table + ".stat",
            SumRows(out + m.table + ".stat", m.term.starts_with('d')));
  }
  CompareHeld(account, held, "tables and account", "", "", failures);
  const std::string routed = out + "routing_solute.txt";
  if (!f.routing || !fs::exists(routed)) return;
  const std::string source = fs::exists(out + "qgsr.stat") ? "qgsr.stat" : "qg.stat";
  const TableSums runoff = SumRows(out + source);
  for (const std::string& line : SplitLines(ReadFile(routed))) {
    if (!line.starts_with("water_runoff\t")) continue;
    std::istringstream fields(line.substr(13));
    for (std::size_t s = 0; s < 5; ++s) {
      double received = 0;
      fields >> received;
      if (!(std::abs(received - runoff.sums[s]) <= runoff.rounding[s] + 1e-8))
        failures.push_back(
            {"tables and account", "subbasin " + std::to_string(s + 1) + ": the rivers received " +
                                       std::to_string(received) + " mm of runoff, " + source +
                                       " holds " + std::to_string(runoff.sums[s]) + " mm"});
    }
  }
}

// The basin's value of row `name` of a booking file written at the end (0 without the file).
double Booked(const std::string& path, const std::string& name) {
  if (!fs::exists(path)) return 0.0;
  for (const std::string& line : SplitLines(ReadFile(path)))
    if (line.starts_with(name + "\t")) return ReadDouble(line.substr(line.rfind('\t') + 1));
  return 0.0;
}

// A column of the basin's row over the run ("run basin") of "water_balance.txt".
double BasinAccount(const std::string& out, const std::string& column) {
  const BalanceTable table = ReadBalance(ReadFile(out + "water_balance.txt"));
  const std::size_t at = table.Column(column);
  for (const auto& [key, values] : table.rows)
    if (key == "run subbasin basin" && at < values.size()) return values[at];
  return 0.0;
}

// Whether response units are on: every spin-up brings them.
bool ResponseUnits(const Features& f) {
  return SwitchedOn(f.text, "SpinUp");
}

namespace {

// Whether the lakes act on the cells of "lake_codes.asc": the lake model is on and no response
// units switch it off. Where they do not act, a lake's balance file is still written, by the
// routing's reservoir of its description, and its cells are soil columns like any other.
bool LakesAct(const Features& f) {
  return SwitchedOn(f.text, "lake_model") && !ResponseUnits(f);
}

// The reservoirs of the routing descriptions ("SP <n> file = <balance file> V0 = <m3>") that are
// not lakes on the cells of "lake_codes.asc" (whose water is the ponding of those cells), where
// the lakes act.
std::vector<std::pair<std::string, double>> Reservoirs(const Features& f, const std::string& out) {
  std::set<std::string> lakes;
  if (LakesAct(f) && fs::exists(out + "../lake_codes.asc"))
    for (const double code : GridCells(out + "../lake_codes.asc"))
      if (code > 0) lakes.insert("lake" + std::to_string(std::lround(code)) + ".txt");
  std::vector<std::pair<std::string, double>> reservoirs;
  std::istringstream descriptions(SectionText(f.text, "routing_model"));
  for (std::string line; std::getline(descriptions, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    for (std::size_t i = 0; i + 7 < w.size(); ++i)
      if (w[i] == "SP" && w[i + 2] == "file" && w[i + 5] == "V0" && !lakes.contains(w[i + 4]))
        reservoirs.emplace_back(w[i + 4], std::strtod(w[i + 7].c_str(), nullptr));
  }
  return reservoirs;
}

}  // namespace

// The routing's reservoirs (not the lakes) over the run in `out`, mm over the basin, added to
// `water`: their volume at the start ("reservoirs_start": the "V0" of their descriptions, or the
// last rows of a first half's balance files in `start`) and at the end ("reservoirs_end"), what
// the aquifer gave them, what evaporated from them and what fell on them, by the columns of their
// balance files; `rounding` gains what the files' digits leave open. A file without rows is a
// failure of `check`.
void AddReservoirWater(const Features& f, const std::string& out, const std::string& start,
                       std::map<std::string, double>& water, double& rounding, Failures& failures,
                       const std::string& check, const std::string& half) {
  const auto zones = GridCells(out + "../zones.asc");
  const double mm_per_m3 =
      1000.0 / (1e4 * static_cast<double>(std::count_if(zones.begin(), zones.end(),
                                                        [](double z) { return z > -9999; })));
  for (const auto& [file, initial] : Reservoirs(f, out)) {
    const auto rows = DataRows(out + file);
    if (rows.empty() || rows.back().size() < 26) {
      failures.push_back({check, half + "no rows in " + file});
      continue;
    }
    const auto before = start.empty() ? std::vector<std::vector<double>>{} : DataRows(start + file);
    const double v0 = before.empty() ? initial : before.back().at(6);
    water["reservoirs_start"] += v0 * mm_per_m3;
    water["reservoirs_end"] += rows.back()[6] * mm_per_m3;
    rounding += (Rounding(rows.back()[6]) + (before.empty() ? 0.0 : Rounding(v0))) * mm_per_m3;
    // The m3 of each step: the aquifer's (7 + 3 * 3), evaporation (7 + 3 * 4), precipitation.
    for (const auto& row : rows) {
      water["reservoirs' aquifer"] += row[16] * mm_per_m3;
      water["reservoirs' evaporation"] += row[19] * mm_per_m3;
      water["reservoirs' precipitation"] += row[22] * mm_per_m3;
      rounding += (Rounding(row[16]) + Rounding(row[19]) + Rounding(row[22])) * mm_per_m3;
    }
  }
}

// The river network's water over the run (mm over the basin), from the routing's bookings in
// "routing_solute.txt" (each the sum of its steps): what the subbasins' runoff, the inflows from
// outside and observed discharges in the place of simulated ones gave the rivers is what left
// at the outlet and with the abstractions that leave the basin, what the cells received from
// the rivers and reservoirs as irrigation less what the rivers still owe for it
// ("irrigation_solute.txt"), what losing streams gave the soil columns and the lakes the
// ponding of their cells ("river_infiltration", "lake_exchange" of "water_balance.txt"), or what
// the channels and the reservoirs hold more at the end than at the start (a reservoir's volume
// by the last row of its balance file, from the "V0" of its description; what falls on it or
// evaporates from it and what the aquifer gives it by the columns of that file). A run with
// `start` (a second half) starts its reservoirs from the first half's last rows.
void CheckRiverAccount(const Features& f, const std::string& out, Failures& failures,
                       const std::string& half, const std::string& start) {
  const std::string routed = out + "routing_solute.txt";
  if (!f.routing || !fs::exists(routed)) return;
  std::map<std::string, double> water;
  for (const std::string name :
       {"runoff", "inflow", "observed", "outlet", "abstracted", "channels_start", "channels_end"})
    water[name] = Booked(routed, "water_" + name);
  const std::string irrigation = out + "irrigation_solute.txt";
  water["irrigation received"] = Booked(irrigation, "surface_water");
  water["irrigation owed"] = Booked(irrigation, "owed");
  if (!start.empty())
    water["irrigation owed at the start"] = Booked(start + "irrigation_solute.txt", "owed");
  water["river infiltration"] = BasinAccount(out, "river_infiltration");
  water["lake exchange"] = BasinAccount(out, "lake_exchange");
  // "water_balance.txt" holds six decimals.
  double rounding =
      (water["river infiltration"] != 0 ? 5e-7 : 0.0) + (water["lake exchange"] != 0 ? 5e-7 : 0.0);
  AddReservoirWater(f, out, start, water, rounding, failures, "river account", half);
  double scale = 1e-6;
  for (const auto& [name, amount] : water) scale += std::abs(amount);
  const double residual = water["runoff"] + water["inflow"] + water["observed"] +
                          water["reservoirs' aquifer"] + water["reservoirs' precipitation"] -
                          water["reservoirs' evaporation"] - water["outlet"] - water["abstracted"] -
                          (water["irrigation received"] - water["irrigation owed"] +
                           water["irrigation owed at the start"]) -
                          water["river infiltration"] - water["lake exchange"] -
                          (water["channels_end"] - water["channels_start"]) -
                          (water["reservoirs_end"] - water["reservoirs_start"]);
  if (std::isfinite(residual) && std::abs(residual) <= 1e-9 * scale + 5e-9 + rounding) return;
  std::ostringstream detail;
  detail.precision(10);
  detail << half << "residual " << residual << " mm (rounding " << rounding << "):";
  for (const auto& [name, amount] : water)
    if (amount != 0.0) detail << " " << name << " " << amount << ";";
  failures.push_back({"river account", detail.str()});
}

namespace {

// The day of the yearly evaluation of dynamic glaciers (value 26 of [ice_firn]); {0, 0} without.
Day EvaluationDay(const Features& f) {
  const std::vector<std::size_t> lines = ValueLines(f.text, "ice_firn");
  Day day{0, 0};
  if (!f.dynamic || lines.size() < 26) return day;
  std::istringstream date(f.text.substr(lines[25], f.text.find('\n', lines[25]) - lines[25]));
  if (!(date >> day.day >> day.month)) return Day{0, 0};
  return day;
}

}  // namespace

// Whether the yearly evaluation of dynamic glaciers falls on the run's last step.
bool EvaluatesOnLastDay(const Features& f, const Window& window) {
  const Day day = EvaluationDay(f);
  return day.day == window.last.day && day.month == window.last.month;
}

// The yearly evaluation of dynamic glaciers comes once, on the last step of its day, however the
// run started (cold or warm, at noon, on the evaluation day) and whatever the snow model's
// interval: process 0's diagnostics of the run in `dir` hold one evaluation for each pass over
// each evaluation day of `window` whose last step the run holds (`cut`: the run ends before the
// last day's last step, as a first half that ends at noon or a run that the coupled program
// stopped at the start of its last day), for each control file. The state's manifest records the
// step as the data give it, also after a run of one step.
void CheckEvaluationsAndStep(const Features& f, const fs::path& dir, const Window& window, bool cut,
                             int step, const std::string& run, Failures& failures) {
  const Day day = EvaluationDay(f);
  int expected = 0;
  for (int d = DayOfYear(window.first); d <= DayOfYear(window.last) - (cut ? 1 : 0); ++d)
    if (DateOfDay(d).day == day.day && DateOfDay(d).month == day.month) expected += f.passes;
  if (fs::exists(dir / "front-range-2.ctl")) expected *= 2;
  const std::string diag = ReadFile(dir / "Velorn_Diag_0.xml");
  int found = 0;
  for (std::size_t at = diag.find("glaciers changed"); at != std::string::npos;
       at = diag.find("glaciers changed", at + 1))
    ++found;
  if (found != expected)
    failures.push_back({"evaluations", run + ": " + std::to_string(found) +
                                           " evaluations of dynamic glaciers for " +
                                           std::to_string(expected) + " evaluation days"});
  const fs::path manifest = dir / "output/velorn_state.txt";
  if (!fs::exists(manifest)) return;
  const std::string text = ReadFile(manifest);
  if (text.find("status complete") == std::string::npos) return;
  const std::size_t at = text.find(" step ");
  if (at == std::string::npos || std::atoi(text.c_str() + at + 6) != step)
    failures.push_back({"manifest", run + ": the state's manifest gives another step than the " +
                                        std::to_string(step) + " minutes of the data: " +
                                        text.substr(0, text.find("status"))});
}

namespace {

// Per subbasin 1..5 at [s - 1]: what turns the glacier storages' content of the last table row
// into their content at the end. The row holds the step's end before that step's yearly
// evaluation of dynamic glaciers; an evaluation on the run's last step scales their content by
// the subbasin's glacier share after it over that before (`before_shares`: the shares the last
// pass started from, the run's start with one pass).
std::vector<double> LastEvaluationScale(const Features& f, const std::string& out,
                                        const Window& window, const std::string& before_shares) {
  std::vector<double> scale(5, 1.0);
  if (!EvaluatesOnLastDay(f, window) || !fs::exists(out + "glacier_fraction_end.asc")) return scale;
  const auto zones = GridCells(out + "../zones.asc");
  const auto before = GridCells(before_shares);
  const auto after = GridCells(out + "glacier_fraction_end.asc");
  std::vector<double> sums(10, 0.0);
  for (std::size_t i = 0; i < zones.size() && i < before.size() && i < after.size(); ++i) {
    const long s = std::lround(zones[i]);
    if (zones[i] <= -9999 || s < 1 || s > 5) continue;
    sums[2 * (s - 1)] += std::clamp(before[i], 0.0, 1.0);
    sums[2 * (s - 1) + 1] += std::clamp(after[i], 0.0, 1.0);
  }
  for (std::size_t s = 0; s < 5; ++s)
    if (sums[2 * s] > 0) scale[s] = sums[2 * s + 1] / sums[2 * s];
  return scale;
}

}  // namespace

// Whether the mass of tracer `t` is checked: it comes with the rain alone (the runoff on its way
// is booked, surface routing's too, "runoff_concentration_solute.txt"). The precipitation
// that brought it is the interpolator's table, or the sum of its grid where the cells receive
// another (snow deposition adds snow, which brings none). An evaporating
// tracer's stores hold its concentration: its mass is known where its water is, in the leaves,
// a single snow pack, the soil layers, the pond and the aquifer's layers (the water that carries
// their solute is written with the heads), a lake's in its balance file, a dynamic glacier
// part's pack, firn and the ice its firn became. Glacier evaluations, response units and data
// assimilation set water where its concentration stays, which the model books (each store's
// concentration times its water; what irrigation moves flows, and what of it is on its way is
// no store's). Static glaciers hold it in the cell's snow pack and the glacier storages'
// amounts. Under the layered snow pack its water is the snow model's storage, at the snow
// model's concentration.
// `started`: what the run started with is known (a second half, from the state the first half
// wrote), so a tracer from any source is checked.
bool MassChecked(const Tracer& t, bool started) {
  return t.RainOnly() || started;
}

namespace {

// The share of a tracer that its decay leaves over `minutes` (1 without decay): the half-time of
// its line in days, as the model reads it ("half_time = <value> d" or "= <value>d"; another unit
// is no half-time the model runs with).
double DecayShare(const Features& f, const Tracer& t, double minutes) {
  if (!t.decaying) return 1.0;
  std::istringstream lines(SectionText(f.text, "substance_transport"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name != t.name || line.find("half_time") == std::string::npos) continue;
    std::istringstream half(line.substr(line.find('=', line.find("half_time")) + 1));
    std::string word, unit;
    half >> word;
    if (word.size() > 1 && word.back() == 'd')
      word.pop_back(), unit = "d";
    else
      half >> unit;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || unit != "d" || !(value >= 0))
      throw std::runtime_error("the half-time of " + t.name + " is none the model reads: " + line);
    return value > 0 ? std::pow(0.5, minutes / (value * 1440.0)) : 0.0;
  }
  return 0.0;
}

}  // namespace

// What the stores of run `out` hold of tracer `t` at its end, by part, in mm x concentration
// over the basin (the irrigation water on its way among them); `rounding` takes what the tables'
// rounding and the digits of the grids' written form leave open.
std::map<std::string, double> TracerStores(const Features& f, const Tracer& t,
                                           const std::string& out, const Window& window,
                                           const std::string& before_shares, double& rounding,
                                           Failures& failures) {
  const auto zones = GridCells(out + "../zones.asc");
  const double cells = static_cast<double>(
      std::count_if(zones.begin(), zones.end(), [](double z) { return z > -9999; }));
  // Cells of 100 m: a m3 over the basin is this many mm.
  const double mm_per_m3 = 1000.0 / (cells * 1e4);
  // The shares at the end (written as doubles: the run writes them at the end).
  std::vector<double> glacier;
  if (f.dynamic)
    glacier =
        GridCells(out + (fs::exists(out + "glacier_fraction_end.asc") ? "glacier_fraction_end.asc"
                                                                      : "../glacier_fraction.asc"));
  // Each store's sum over the cells, weighed by the cell's glacier-free part (1 - g) or its
  // glacier part (g); `water`: a grid of the water that carries a concentration, times `per`
  // (its unit in mm over a cell); `signed_amounts`: a grid whose amounts may lie below -9999
  // (see GridValues).
  const auto weighed = [&](const std::string& name, int part, const std::string& water = "",
                           double per = 1.0, bool signed_amounts = false) {
    if (!fs::exists(out + name)) return 0.0;
    std::size_t levels = 0, water_levels = 0;
    const std::vector<double> values = GridValues(out + name, levels, signed_amounts);
    const std::vector<double> amounts = water.empty() || !fs::exists(out + water)
                                            ? std::vector<double>{}
                                            : GridValues(out + water, water_levels);
    // (A stack of water beside a grid gives its level 0, the total: the firn's.)
    const std::size_t stride = levels == 1 && water_levels > 1 ? water_levels : 1;
    if (!water.empty() && amounts.size() != values.size() * stride) {
      failures.push_back({"tracer account", "no grid " + water + " of the water that carries " +
                                                "the concentrations of " + name});
      return std::nan("");
    }
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double g = glacier.empty() ? 0.0 : std::clamp(glacier[i / levels], 0.0, 1.0);
      const double weight = part == 0 ? 1.0 : part == 1 ? 1.0 - g : g;
      const double amount = water.empty() ? 1.0 : amounts[i * stride] * per;
      sum += values[i] * weight * amount;
      rounding += std::abs(values[i] * amount) * f.grid_precision *
                  ((water.empty() ? 1.0 : 2.0) * std::abs(weight) + g) / cells;
    }
    return sum / cells;
  };
  const std::string& n = t.name;
  // The parts of the account, named for the message.
  std::map<std::string, double> parts;
  parts["soil zone"] = weighed(n + "inter" + f.grid_ext, 1);
  if (!t.evaporating) {
    for (const std::string store : {"snow_", "unsat"})
      parts["soil zone"] += weighed(n + store + f.grid_ext, 1);
  } else {
    // An evaporating tracer's snow cover and soil layers hold its concentration: times the
    // pack's water and each layer's (its water content times its thickness, from the surface's
    // and the layers' floors' elevations of "hgeo"); level 0, the surface, times the pond's.
    parts["soil zone"] += weighed(n + "snow_" + f.grid_ext, 1, "snowstorage.dbl");
    // (Without the soil zone the cells hold no layers.)
    if (f.soil) {
      std::size_t levels = 0, theta_levels = 0, floor_levels = 0;
      const std::vector<double> c = GridValues(out + n + "unsat" + f.grid_ext, levels),
                                theta = GridValues(out + "theta.stk", theta_levels),
                                floors = GridValues(out + "hgeo.stk", floor_levels);
      if (levels != theta_levels || levels != floor_levels || c.size() != theta.size() ||
          c.size() != floors.size() || (!glacier.empty() && glacier.size() * levels != c.size())) {
        failures.push_back({"tracer account", n + ": the soil's tracer stack, \"theta.stk\", "
                                                  "\"hgeo.stk\" and the glacier shares differ "
                                                  "in size"});
        return {{"soil zone", std::nan("")}};
      }
      const std::vector<double> pond =
          fs::exists(out + "pond.dbl") ? GridCells(out + "pond.dbl") : std::vector<double>{};
      // (The column is the glacier-free part's.)
      for (std::size_t i = 0; i < c.size(); ++i) {
        const double free = glacier.empty() ? 1.0 : 1.0 - std::clamp(glacier[i / levels], 0.0, 1.0);
        if (i % levels == 0 && i / levels < pond.size() && pond[i / levels] > 0) {
          parts["soil zone"] += free * c[i] * pond[i / levels] / cells;
          rounding += std::abs(c[i] * pond[i / levels]) * 2 * f.grid_precision / cells;
        } else if (i % levels > 0) {
          const double thickness = floors[i - 1] - floors[i];
          parts["soil zone"] += free * c[i] * theta[i] * thickness * 1000 / cells;
          rounding += std::abs(c[i] * theta[i]) * 1000 * f.grid_precision *
                      (2 * std::abs(thickness) + std::abs(floors[i - 1]) + std::abs(floors[i])) /
                      cells;
        }
      }
    }
  }
  if (!t.evaporating) {
    for (const std::string store : {"snowg", "firn_", "ice__"})
      parts["glacier parts"] += weighed(n + store + f.grid_ext, 2);
  } else if (f.dynamic) {
    // An evaporating tracer's glacier part holds its concentration in the part's pack (the
    // on-glacier solid and liquid grids), its firn (the firn stack's total) and the ice its firn
    // became.
    for (const std::string water : {"og1.asc", "og2.asc"})
      parts["glacier parts"] += weighed(n + "snowg" + f.grid_ext, 2, water);
    parts["glacier parts"] += weighed(n + "firn_" + f.grid_ext, 2, "firn.stk") +
                              weighed(n + "ice__" + f.grid_ext, 2, "youngice" + f.grid_ext);
  }
  // The aquifer of a glacierized cell trades with its soil column alone: its solute (and what
  // a fixed head there passed on) is per mm of the glacier-free part, as its water is.
  // An evaporating tracer's layer holds its concentration in the water that carries it, which
  // the aquifer writes beside its heads (m3 of a cell of 100 m).
  for (int layer = 1; layer <= 9; ++layer) {
    const std::string l = std::to_string(layer);
    parts["aquifer"] += t.evaporating ? weighed(n + l + "grou" + f.grid_ext, 1,
                                                "gwhead" + l + "_solute_water.dbl", 0.1)
                                      : weighed(n + l + "grou" + f.grid_ext, 1);
  }
  // What left through fixed heads: negative where a boundary fed the aquifer, in a cell of a
  // well-conducting aquifer far below -9999 mm x concentration. It left per mm of the
  // glacier-free part at the shares of its steps: weighed by those of the end, as the aquifer,
  // with what the evaluations changed of it among their bookings.
  parts["fixed heads"] = weighed(n + "outgrou" + f.grid_ext, 1, "", 1.0, true);
  // Surface routing holds on the cells water the soil zone gave as runoff, which runs off or
  // enters the soil again in a later step (silting-up hands it back): a store of its own, with
  // or without discharge routing.
  parts["surface"] = weighed(
      n + "Surfa" + f.grid_ext, 0,
      fs::exists(out + "surface_storage.dbl") ? "surface_storage.dbl" : "surface_storage.asc");
  // Tables of amounts: the glacier storages per subbasin, the channels in their total column.
  const auto held = Table(out + n + "glsto.sta");
  const std::vector<double> scale = LastEvaluationScale(f, out, window, before_shares);
  for (std::size_t s = 0; s < 5 && held.size() > 1; ++s) {
    parts["glacier storages"] += held[0][s] * held.back()[s] * scale[s];
    rounding +=
        held[0][s] * (Rounding(held.back()[s]) + 2 * f.grid_precision * held.back()[s]) * scale[s];
  }
  const auto channels = DataRows(out + n + "chann.sta");
  if (!channels.empty()) {
    parts["channels"] = channels.back().back();
    rounding += Rounding(channels.back().back());
  }
  // Reservoirs and lakes: their volume (m3) at the end at their concentration. A lake of the
  // routing counts by its balance file, not by the water on its cells: the soil zone writes its
  // grids before the routing's last lake step (where response units switch the soil zone's
  // lakes off, no lake step books an exchange and its cells are soil columns like any other).
  // That step takes the surface solute of the lake cells the soil left ponded ("pond.dbl" holds
  // the ponding as the soil wrote it); a dry lake cell keeps what its surface holds without water
  // (under layered snow the solute of the snow's outflow and the rain reaches the surface, their
  // water the pack), which counts with the soil zone.
  const std::size_t index = static_cast<std::size_t>(&t - f.tracers.data());
  const std::size_t from_end = f.tracers.size() - index;
  for (const std::string& file : f.reservoirs) {
    const auto rows = DataRows(out + file);
    if (rows.empty()) continue;
    const double volume = rows.back().at(6), c = rows.back().at(rows.back().size() - from_end);
    parts["reservoirs"] += volume * c * mm_per_m3;
    rounding += ProductRounding(volume, Rounding(volume), c, Rounding(c)) * mm_per_m3;
  }
  // (A lake counts where it acts and its balance file was written: the routing ran it.)
  const bool lakes_act = LakesAct(f);
  const auto lake_held = [&](const std::string& file) {
    return lakes_act && file.starts_with("lake") && fs::exists(out + file) &&
           std::find(f.reservoirs.begin(), f.reservoirs.end(), file) != f.reservoirs.end();
  };
  const bool lakes_held = std::any_of(f.reservoirs.begin(), f.reservoirs.end(), lake_held);
  if (lakes_held && fs::exists(out + "../lake_codes.asc")) {
    const auto lakes = GridCells(out + "../lake_codes.asc");
    std::size_t levels = 0;
    const std::vector<double> soil = GridValues(out + n + "unsat" + f.grid_ext, levels);
    const std::vector<double> pond =
        fs::exists(out + "pond.dbl") ? GridCells(out + "pond.dbl") : std::vector<double>{};
    if (pond.size() != lakes.size()) {
      failures.push_back({"tracer account", n + ": no ponding grid \"pond.dbl\" of the basin's "
                                                "cells beside the lakes' exchange"});
      return {{"soil zone", std::nan("")}};
    }
    for (std::size_t i = 0; i < lakes.size() && !soil.empty(); ++i)
      if (lakes[i] > 0 && pond[i] > 0 &&
          lake_held("lake" + std::to_string(std::lround(lakes[i])) + ".txt"))
        parts["soil zone"] -= soil.at(i * levels) * (t.evaporating ? pond[i] : 1.0) / cells;
  }
  parts["irrigation on its way"] = Booked(out + "irrigation_solute.txt", n + "_pending");
  return parts;
}

// The mass of tracer `t` (its name): what the rain brought (and, with `start`, what the stores
// held at the start: a second half's) against what the stores hold at the end and what left, in
// mm x concentration over the basin. A tracer that keeps what it has closes; one that decays or
// evaporates can only have lost, and one that decays no more than its half-time takes.
void CheckTracerMass(const Features& f, const Tracer& t, const std::string& out,
                     const Window& window, const std::string& before_shares, Failures& failures,
                     const std::map<std::string, double>* start, double start_rounding,
                     const std::string& half) {
  // What the tables' rounding leaves open: the discharge table has five decimals (of m3/s), the
  // others six significant digits.
  double rounding = start_rounding;
  std::map<std::string, double> parts =
      TracerStores(f, t, out, window, before_shares, rounding, failures);
  const std::string& n = t.name;
  // The soil zone's runoff concentration (flow-time zones, linear storages): its booking of the
  // end, over the basin (the last column); what it held at the start is among what the stores
  // held then, which decays as theirs does.
  double concentration_start = 0;
  if (fs::exists(out + "runoff_concentration_solute.txt"))
    for (const std::string& line : SplitLines(ReadFile(out + "runoff_concentration_solute.txt"))) {
      const bool end = line.starts_with(n + "_end\t");
      if (!end && !line.starts_with(n + "_start\t")) continue;
      const double value = ReadDouble(line.substr(line.rfind('\t') + 1));
      (end ? parts["runoff concentration"] : concentration_start) += value;
    }
  // What left the basin (at the outlet, with the abstractions that leave it) and what the rivers
  // and reservoirs gave irrigation beyond what the cells received: the routing's and the
  // irrigation's bookings; without routing, each subbasin's runoff at its concentration.
  const std::string routed = out + "routing_solute.txt";
  if (f.routing && fs::exists(routed)) {
    parts["outlet"] = Booked(routed, n + "_outlet");
    parts["abstractions"] = Booked(routed, n + "_abstracted");
    // What observed discharges in the place of simulated ones and inflows from outside the basin
    // put into the rivers.
    parts["observed and inflows, less"] =
        -Booked(routed, n + "_observed") - Booked(routed, n + "_inflow");
  } else if (f.routing) {
    failures.push_back({"tracer account", "no routing_solute.txt"});
  } else {
    // Where surface routing runs, its runoff leaves the cells (the soil zone's less what stays
    // on them), at the concentration of its table.
    const std::string surface_runoff = Value(f.text, "SurfaceRoutingModel", 7);
    const bool surface = !surface_runoff.empty() && fs::exists(out + surface_runoff) &&
                         fs::exists(out + n + "Surfa.sta");
    const auto runoff = ZoneTableRows(out + (surface ? surface_runoff : "qg.stat"));
    const auto concentration = Table(out + n + (surface ? "Surfa.sta" : "unsat.sta"));
    for (std::size_t d = 1; d < runoff.size() && d < concentration.size(); ++d)
      for (std::size_t s = 0; s < 5; ++s) {
        const double q = runoff[d][s], c = concentration[d][s];
        parts["outlets"] += runoff[0][s] * q * c;
        rounding += runoff[0][s] * ProductRounding(q, Rounding(q, 6), c, Rounding(c));
      }
  }
  const std::string irrigation = out + "irrigation_solute.txt";
  // What the rivers and reservoirs gave irrigation is what the cells received from them, what
  // is still on its way and what decayed there.
  // (The bookings leave an evaporating tracer out: what its cells received is in their stores.)
  if (fs::exists(irrigation) && fs::exists(routed) && !t.evaporating) {
    const double given = Booked(routed, n + "_irrigation");
    const double received = Booked(irrigation, n) + Booked(irrigation, n + "_pending") -
                            (start != nullptr && start->contains("irrigation on its way")
                                 ? start->at("irrigation on its way")
                                 : 0.0) +
                            Booked(irrigation, n + "_decayed");
    // Five booked values of nine decimals: half a unit of the last of each.
    if (std::abs(given - received) > 2.5e-9 + 1e-6 * std::abs(given))
      failures.push_back({"tracer account", half + n + ": the rivers gave irrigation " +
                                                std::to_string(given) + ", the cells received " +
                                                std::to_string(received) +
                                                " with what is on its way and decayed there"});
    // What is on its way the rivers and reservoirs gave and no cell received yet: in no subbasin
    // did the cells receive more than was given.
    for (const std::string& line : SplitLines(ReadFile(irrigation))) {
      if (!line.starts_with(n + "_pending\t")) continue;
      std::istringstream in(line.substr(n.size() + 9));
      double least = 0;
      for (double value; in >> value;) least = std::min(least, value);
      if (least < -1e-9)
        failures.push_back({"tracer account", half + n + ": irrigation on its way " +
                                                  std::to_string(least) +
                                                  ": the cells received more than was given"});
    }
  }
  // The bookings of what no flow brought ("<what>_solute.txt": a row per tracer, its last
  // column the basin's): what glacier evaluations, response units and data assimilation moved.
  // Irrigation and the lake exchange move solute within the path.
  for (const char* booking :
       {"glacier_evaluation_solute.txt", "response_unit_solute.txt", "assimilation_solute.txt"})
    parts["booked, less"] -= Booked(out + booking, n);
  double found = 0;
  for (const auto& [part, amount] : parts) found += amount;
  // The rain over the basin: each subbasin's by its area share (row 0 of a zone table, which
  // rounds the shares: their sum weighs).
  const std::vector<double> shares = ZoneTableRows(out + "precipitation.stat").at(0);
  const double area = std::accumulate(shares.begin(), shares.end(), 0.0);
  double rain = 0;
  const bool tabled = !UniformPrecipitation(f, out + "../");
  for (const std::vector<double>& row : SubbasinPrecipitation(f, out, window))
    for (std::size_t s = 0; s < 5; ++s) {
      rain += shares[s] / area * row[s];
      // The model's table of it holds three decimals.
      if (tabled) rounding += t.rain * f.passes * shares[s] / area * Rounding(row[s], 3);
    }
  const double input = t.rain * rain * f.passes;
  // What the stores held at the start: a second half's from the first half's end.
  double held = concentration_start;
  if (start != nullptr)
    for (const auto& [part, amount] : *start) held += amount;
  // The start is read from grids of doubles: only the model's round-off leaves it open.
  const double slack = 1e-6 * input + 1e-8 * std::abs(held) + rounding + 1e-9;
  // Every amount has decayed at most over the whole run (the steps of all passes).
  const double kept =
      t.evaporating ? 0.0 : DecayShare(f, t, 1440.0 * Days(window) * f.passes * f.pace);
  const bool closes = !t.evaporating && !t.decaying;
  // What left through fixed heads counts from the start of the run a warm start continues: no
  // store, so nothing of what it held at the start decays; where the boundaries fed the aquifer
  // on balance, they brought solute.
  const double boundary =
      start != nullptr && start->contains("fixed heads") ? start->at("fixed heads") : 0.0;
  // What observed discharges and inflows brought the rivers (where they took, that left), what
  // the boundaries brought, and what the bookings gave the stores (a response unit's copy gives
  // its other cells the solute its master received beyond theirs): from where it came in, it
  // decays as the rain's solute does, which the booking does not follow.
  // Irrigation pumped where layer 1 holds a fixed head takes its water and solute from the
  // boundary, inside the net of what left there: that solute came in and decays in the cells.
  // No table tells which cells' irrigation was pumped at a fixed head, so where fixed heads
  // passed solute, all the solute irrigation took from the groundwater ("<name>_groundwater")
  // counts as brought (what the aquifer gave of it may then decay twice: a bound, not the
  // amount).
  const double pumped = parts["fixed heads"] != 0.0 || boundary != 0.0
                            ? Booked(out + "irrigation_solute.txt", n + "_groundwater")
                            : 0.0;
  const double brought = std::max(0.0, -parts["observed and inflows, less"]) +
                         std::max(0.0, boundary - parts["fixed heads"]) + pumped +
                         std::max(0.0, -parts["booked, less"]);
  if (std::isfinite(found) && std::isfinite(held) &&
      (closes
           ? std::abs(found - held - input) <= slack
           : found <= held + input + slack &&
                 found - boundary + brought >= kept * (held - boundary + input + brought) - slack))
    return;
  std::ostringstream detail;
  detail.precision(9);
  detail << half << n;
  if (!closes) detail << " (it can only lose, keeping at least " << kept << " of it)";
  detail << ": brought " << input << ", held at the start " << held << ", found " << found
         << " (rounding of the tables " << rounding << "):";
  for (const auto& [part, amount] : parts)
    if (amount != 0.0) detail << " " << part << " " << amount << ";";
  if (concentration_start != 0.0)
    detail << " at the start runoff concentration " << concentration_start << ";";
  if (start != nullptr)
    for (const auto& [part, amount] : *start)
      if (amount != 0.0) detail << " at the start " << part << " " << amount << ";";
  failures.push_back({"tracer account", detail.str()});
}

// Where nothing moves a tracer between cells (no snow that slides or drifts, no water on the
// surface, aquifer, glaciers, response units, irrigation, lakes or data assimilation, no
// layered pack and one pass: see `local`) and every cell takes the one station's precipitation,
// what a cell's stores hold at the end of a tracer from the rain alone (its leaves, its snow pack
// and its soil layers) is at most what the rain brought that cell. It bounds an evaporating
// tracer's concentration where the leaves, which keep its mass while their water evaporates,
// raise it above the rain's.
void CheckCellMass(const Features& f, const Tracer& t, const std::string& out, const Window& window,
                   Failures& failures) {
  const int snow = std::atoi(Value(f.text, "snow_model", 3).c_str());
  if (!t.RainOnly() || !f.local || snow > 5 || !UniformPrecipitation(f, out + "../")) return;
  const std::vector<double> rain = StationPrecipitation(out + "../", f, window);
  const double input = t.rain * std::accumulate(rain.begin(), rain.end(), 0.0);
  const std::string& n = t.name;
  std::size_t levels = 0, unused = 0, theta_levels = 0, floor_levels = 0;
  const std::vector<double> zones = GridCells(out + "../zones.asc");
  const auto cells = [&](const std::string& name) {
    return fs::exists(out + name) ? GridValues(out + name, unused)
                                  : std::vector<double>(zones.size(), 0.0);
  };
  const std::vector<double> leaves = cells(n + "inter" + f.grid_ext),
                            pack = cells(n + "snow_" + f.grid_ext),
                            water = cells("snowstorage.dbl");
  const std::vector<double> soil = GridValues(out + n + "unsat" + f.grid_ext, levels),
                            theta = GridValues(out + "theta.stk", theta_levels),
                            floors = GridValues(out + "hgeo.stk", floor_levels);
  if (theta_levels != levels || floor_levels != levels || soil.size() != theta.size() ||
      soil.size() != floors.size() || leaves.size() != zones.size() ||
      soil.size() != zones.size() * levels)
    return failures.push_back({"bounds", n + ": the grids of the cells' stores differ in size"});
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] <= -9999) continue;
    double held = leaves[i] + pack[i] * (t.evaporating ? water[i] : 1.0);
    // What the digits of the grids' written form leave open, in units of their precision.
    double open = std::abs(leaves[i]) + std::abs(held - leaves[i]) * (t.evaporating ? 2 : 1);
    for (std::size_t k = t.evaporating ? 1 : 0; k < levels; ++k) {
      const std::size_t at = i * levels + k;
      const double thickness = t.evaporating ? floors[at - 1] - floors[at] : 0.0;
      held += t.evaporating ? soil[at] * theta[at] * thickness * 1000 : soil[at];
      open += t.evaporating
                  ? std::abs(soil[at] * theta[at]) * 1000 *
                        (2 * std::abs(thickness) + std::abs(floors[at - 1]) + std::abs(floors[at]))
                  : std::abs(soil[at]);
    }
    if (!(held <= input * (1 + 1e-6) + 1e-9 + open * f.grid_precision))
      return failures.push_back({"bounds", n + "unsat.dbl: cell " + std::to_string(i + 1) +
                                               " holds " + std::to_string(held) + " of " + n +
                                               ", the rain brought it " + std::to_string(input)});
  }
}

// Every number of every output finite: a word of a text file that reads as "nan" or "inf" (with
// a sign or not), a value of a binary grid or stack that is not a number. `half` names the run.
void CheckFinite(const std::map<std::string, std::string>& outputs, const std::string& out,
                 const std::string& half, Failures& failures) {
  for (const auto& [name, text] : outputs) {
    if (name.ends_with(kShares)) continue;
    if (IsBinaryGridFile(text)) {
      std::size_t levels = 0;
      const std::vector<double> values = GridValues(out + name, levels);
      if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        failures.push_back({"finite", half + name + ": a value that is not a number"});
      continue;
    }
    if (text.find('\0') != std::string::npos) continue;  // another binary file
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      std::string w = word.substr(word[0] == '-' || word[0] == '+' ? 1 : 0);
      std::transform(w.begin(), w.end(), w.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (w == "nan" || w == "inf" || w == "infinity" || w.starts_with("nan(")) {
        failures.push_back({"finite", half + name + ": " + word});
        break;
      }
    }
  }
}

// What the comparisons of outputs leave out is finite too: the storage content files that
// every process writes of its own cells ("soilstorage_<rank>", which a warm start reads) and
// the diagnostics file, whose numbers a user reads.
void CheckStateFinite(const fs::path& dir, const std::string& half, Failures& failures) {
  std::vector<fs::path> files = {dir / "Velorn_Diag_0.xml"};
  for (const auto& entry : fs::directory_iterator(dir / "output"))
    if (entry.path().filename().string().starts_with("soilstorage_")) files.push_back(entry.path());
  for (const fs::path& file : files) {
    if (!fs::exists(file)) continue;
    // The diagnostics' numbers stand among quotes and punctuation.
    std::string text = ReadFile(file);
    if (file.extension() == ".xml")
      std::replace_if(
          text.begin(), text.end(),
          [](char ch) { return std::string_view("\"=,;:()").find(ch) != std::string_view::npos; },
          ' ');
    std::map<std::string, std::string> one = {{file.filename().string(), text}};
    CheckFinite(one, (file.parent_path() / "").string(), half, failures);
  }
}

namespace {

// Each layer's water content at the end at most its own soil's saturated content, with the
// tolerance of the soil column's own test (0.001); a member of a response unit carries its
// master's column, of whichever soil.
void CheckSaturation(const Features& f, const std::string& out, Failures& failures) {
  if (!fs::exists(out + "theta.stk")) return;
  const std::map<long, SoilProfile> soils = Soils(f.text);
  const bool units = ResponseUnits(f);
  std::vector<double> wettest;
  for (const auto& [code, soil] : soils) {
    wettest.resize(std::max(wettest.size(), soil.saturated.size()), 0.0);
    for (std::size_t k = 0; k < soil.saturated.size(); ++k)
      wettest[k] = std::max(wettest[k], soil.saturated[k]);
  }
  std::size_t levels = 0;
  const std::vector<double> theta = GridValues(out + "theta.stk", levels);
  const std::vector<double> types = GridCells(out + "../soil.asc");
  for (std::size_t i = 0; i < types.size() && (i + 1) * levels <= theta.size(); ++i) {
    if (types[i] <= -9999) continue;
    const auto soil = soils.find(std::lround(types[i]));
    const std::vector<double>& saturated = units ? wettest
                                           : soil != soils.end()       ? soil->second.saturated
                                                                       : wettest;
    for (std::size_t k = 1; k < levels && k < saturated.size(); ++k)
      if (!(theta[i * levels + k] <= saturated[k] + 0.001))
        return failures.push_back(
            {"bounds", "theta.stk: cell " + std::to_string(i + 1) + " layer " + std::to_string(k) +
                           " at " + std::to_string(theta[i * levels + k]) +
                           ", above its soil's saturated content " + std::to_string(saturated[k])});
  }
}

// The stores of single cells in every step: those of the multipoint file "points.txt" (see
// `AddStorePoints`: columns "<symbol>/<column>/<row>[/<level>]") and of the control point
// ("theta.txt": each layer's water content; "other.txt": its ponding and water table). No water
// below 0, no water table above the surface, each layer's water content within its soil's
// saturated content (the wettest soil's for a member of a response unit, which carries its
// master's column). -9999: a store the run does not have.
void CheckPointBounds(const Features& f, const std::string& out, Failures& failures) {
  const std::map<long, SoilProfile> soils = Soils(f.text);
  std::vector<double> wettest;
  for (const auto& [code, soil] : soils) {
    wettest.resize(std::max(wettest.size(), soil.saturated.size()), 0.0);
    for (std::size_t k = 0; k < soil.saturated.size(); ++k)
      wettest[k] = std::max(wettest[k], soil.saturated[k]);
  }
  const bool units = ResponseUnits(f);
  const GridFile types = ReadGridFile(out + "../soil.asc");
  const auto saturated = [&](long column, long row, long level) {
    const std::size_t i = static_cast<std::size_t>((row - 1) * types.geometry.ncols + column - 1);
    const auto soil =
        i < types.values.size() ? soils.find(std::lround(types.values[i])) : soils.end();
    const std::vector<double>& profile =
        units || soil == soils.end() ? wettest : soil->second.saturated;
    return level >= 1 && static_cast<std::size_t>(level) < profile.size() ? profile[level] : 1.0;
  };
  // A file's columns by their header (line `header`), each bounded by `bound` from its name.
  const auto check =
      [&](const std::string& name, std::size_t header,
          const std::function<std::pair<double, double>(const std::string&)>& bound) {
        if (!fs::exists(out + name)) return;
        const std::vector<std::string> lines = SplitLines(ReadFile(out + name));
        if (lines.size() <= header) return;
        std::vector<std::string> columns;
        std::istringstream words(lines[header]);
        for (std::string word; std::getline(words, word, '\t');) columns.push_back(word);
        std::vector<std::pair<double, double>> bounds;
        for (const std::string& column : columns) bounds.push_back(bound(column));
        for (std::size_t n = header + 1; n < lines.size(); ++n) {
          if (lines[n].empty() || std::isdigit(static_cast<unsigned char>(lines[n][0])) == 0)
            continue;
          std::istringstream row(lines[n]);
          std::size_t k = 0;
          for (std::string word; std::getline(row, word, '\t'); ++k) {
            const double value = std::strtod(word.c_str(), nullptr);
            if (k < 4 || k >= bounds.size() || value == -9999) continue;
            if (!(value >= bounds[k].first && value <= bounds[k].second)) {
              char range[96];
              std::snprintf(range, sizeof range, "%g outside %g to %g", value, bounds[k].first,
                            bounds[k].second);
              return failures.push_back({"bounds", name + ": " + columns[k] + " on " +
                                                       lines[n].substr(0, lines[n].find('\t', 8)) +
                                                       ": " + range});
            }
          }
        }
      };
  const std::pair<double, double> any = {-1e300, 1e300}, water = {-1e-9, 1e300},
                                  table = {-1e300, 1e-9};
  check("points.txt", 0, [&](const std::string& column) {
    std::vector<std::string> parts;
    std::istringstream in(column);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.size() == 4 && parts[0] == "TH")
      return std::pair{
          -1e-9, saturated(std::stol(parts[1]), std::stol(parts[2]), std::stol(parts[3])) + 0.001};
    if (parts.size() != 3) return any;
    if (parts[0] == "GWD") return table;
    for (const auto& [symbol, id] : kStorePoints)
      if (parts[0] == symbol) return water;
    return any;
  });
  // The control point's cell: "theta[<row>][<column>][1]", then "[2]", ...
  long row = 0, column = 0;
  if (fs::exists(out + "theta.txt")) {
    const std::string head = SplitLines(ReadFile(out + "theta.txt")).at(0);
    std::sscanf(head.c_str() + std::min(head.find("theta["), head.size()), "theta[%ld][%ld]", &row,
                &column);
  }
  check("theta.txt", 0, [&](const std::string& name) {
    long level = 0;
    if (row > 0 &&
        std::sscanf(name.c_str() + std::min(name.rfind('['), name.size()), "[%ld]", &level) == 1)
      return std::pair{-1e-9, saturated(column, row, level) + 0.001};
    return any;
  });
  check("other.txt", 0, [&](const std::string& name) {
    return name == "ACT_POND" ? water : name == "GWST" ? table : any;
  });
}

}  // namespace

// No concentration below 0, none of an evaporating tracer above its highest source; in a run
// whose every water comes at one concentration, none of a tracer that does not decay below it.
void CheckBounds(const Features& f, const std::map<std::string, std::string>& outputs,
                 const std::string& out, Failures& failures) {
  // The leaves keep an evaporating tracer as well: what the rain or irrigation water from the
  // rivers and the aquifer brings them rises above its concentration, and so does what they
  // pass on.
  const bool leaves = Value(f.text, "interception_model", 1) == "1";
  const bool irrigated = Value(f.text, "irrigation", 1) == "1";
  // The stores: no water below 0 (round-off of a store emptied to nothing aside), no water
  // content above 1; no routed discharge below 0. Their tables (row 0 holds the area shares; the
  // leaves' layers have tables of their own) and the grids written at the end.
  const auto bounded = [&](const std::string& name, const std::vector<double>& values, double high,
                           double low = -1e-9) {
    for (const double value : values)
      if (!(value >= low && value <= high)) {
        char range[96];
        std::snprintf(range, sizeof range, "%g outside %g to %g", value, low, high);
        failures.push_back({"bounds", name + ": " + range});
        return;
      }
  };
  // The soil zone's state written at the end within the ranges a warm start reads it in: water
  // contents 0 to 1, pressure and geodetic heads within 1e6 m, the table's depth within 20 km below
  // the surface,
  // its layer index 0 to the layers + 1, its change within 2e7 mm (nodata reads as 0).
  const std::vector<std::tuple<const char*, double, double>> states = {
      {"theta.stk", 0, 1},        {"gwtheta.dbl", 0, 1},    {"hh.stk", -1e6, 1e6},
      {"hgeo.stk", -1e6, 1e6},    {"gwstand.dbl", -2e4, 0}, {"gwlevel.dbl", 0, 1000},
      {"deltagw.dbl", -2e7, 2e7}, {"thsnow.stk", 0, 1}};
  for (const auto& [name, low, high] : states)
    if (outputs.contains(name)) {
      std::size_t levels = 0;
      bounded(name, GridValues(out + name, levels), high, low);
    }
  CheckSaturation(f, out, failures);
  CheckPointBounds(f, out, failures);
  for (const auto& [name, text] : outputs) {
    const bool store = name == "snowstorage.stat" || name.starts_with("interception_storage") ||
                       name == "canopy_load.stat" || name == "pond.stat" || name == "firnwe.stat";
    if (name.ends_with(".stat") && (store || name == "sb1.stat" || name == "discharge.stat")) {
      std::vector<double> values;
      const auto rows = ZoneTableRows(out + name);
      for (std::size_t d = 1; d < rows.size(); ++d)
        values.insert(values.end(), rows[d].begin(), rows[d].end());
      bounded(name, values, name == "sb1.stat" ? 1.0 : 1e300);
    }
    // Every report's water in the soil profiles at most what the largest one holds saturated,
    // every report's water table at or below the surface.
    if (name == "sb2.stat" || name == "gwstand.stat") {
      std::vector<double> values;
      const auto rows = ZoneTableRows(out + name);
      for (std::size_t d = 1; d < rows.size(); ++d)
        values.insert(values.end(), rows[d].begin(), rows[d].end());
      if (name == "gwstand.stat") bounded(name, values, 1e-9, -1e300);
      double capacity = 0;
      for (const auto& [code, soil] : Soils(f.text)) capacity = std::max(capacity, soil.Capacity());
      if (name == "sb2.stat") bounded(name, values, capacity * (1 + 1e-6) + 0.001);
    }
    const bool grid = name == "snowstorage.dbl" || name == "snowsolid.dbl" ||
                      name == "snowliquid.dbl" || name == "interception_storage.dbl" ||
                      name == "pond.dbl";
    if (grid) {
      std::size_t levels = 0;
      bounded(name, GridValues(out + name, levels), 1e300);
    }
  }
  // A snow pack that gave its last water in the last step gave all the solute of a tracer that
  // stays with the water, above max_conc too: none stays in a cover of no water, where only the
  // next water to reach the cell would carry it. (A pack whose last water evaporated keeps the
  // solute of such a tracer until then; the layered snow model keeps water of its own beside the
  // pack's grid.)
  const bool layered = Value(f.text, "LayeredSnowModel", 1) == "1";
  for (const Tracer& t : f.tracers) {
    const std::string name = t.name + "snow_" + f.grid_ext;
    if (layered || t.evaporating || !outputs.contains("snowstorage.dbl") ||
        !outputs.contains("snowoutflow.dbl") || !outputs.contains(name))
      continue;
    std::size_t levels = 0;
    const std::vector<double> water = GridValues(out + "snowstorage.dbl", levels),
                              outflow = GridValues(out + "snowoutflow.dbl", levels),
                              solute = GridValues(out + name, levels);
    for (std::size_t i = 0; i < water.size() && i < outflow.size() && i < solute.size(); ++i)
      if (water[i] == 0 && outflow[i] > 0 && std::abs(solute[i]) > 1e-9) {
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(solute[i]) +
                                          " in a snow cover that gave its last water"});
        break;
      }
  }
  for (std::size_t index = 0; index < f.tracers.size(); ++index) {
    const Tracer& t = f.tracers[index];
    const std::size_t from_end = f.tracers.size() - index;
    const auto check = [&](const std::string& name, const std::vector<double>& values,
                           bool amounts) {
      if (values.empty()) return;
      const double low = *std::min_element(values.begin(), values.end());
      const double high = *std::max_element(values.begin(), values.end());
      // Round-off of a store emptied to nothing aside; the snow pack gives exactly what it holds.
      if (low < (name.find("snow_") != std::string::npos ? 0.0 : -1e-12))
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(low)});
      if (t.evaporating && !((t.rain > 0 || irrigated) && leaves) && !amounts &&
          high > t.Highest() + 1e-9)
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(high) +
                                          " above its highest source " +
                                          std::to_string(t.Highest())});
    };
    for (const auto& [name, text] : outputs) {
      // "evap.stat" and "evar.stat" are the model's evaporation tables, not the tracer's.
      if (!name.starts_with(t.name) || name.ends_with(".stat") || name.ends_with(kShares)) continue;
      // Tables and grids of amounts: the channels, the glacier storages and parts, what left
      // through fixed heads (negative where they fed the aquifer).
      const bool amounts = name.find("chann") != std::string::npos ||
                           name.find("glsto") != std::string::npos ||
                           name.find("glpar") != std::string::npos;
      if (name.find("outgrou") != std::string::npos) continue;
      std::vector<double> values;
      if (name.ends_with(".sta")) {
        for (const auto& r : ZoneTableRows(out + name))
          values.insert(values.end(), r.begin(), r.end());
      } else {
        std::size_t levels = 0;
        values = GridValues(out + name, levels);
      }
      check(name, values, amounts);
    }
    // Where every water comes at one concentration, no water that holds a tracer that does not
    // decay holds less of it: the soil zone's runoff (its table holds the concentration of the
    // subbasins' runoff) and the grids and stacks that hold an evaporating one's concentration
    // in each cell (its snow cover, the soil's layers and surface, the aquifer's layers; with
    // the bound above it stays at it where the leaves do not enrich it). A 0 stands for no
    // water; the written values' rounding aside. (The other tables are the subbasins' means of
    // what their cells hold, 0 where a cell holds no water, and of the masses of a tracer that
    // stays as its water evaporates; the channels start with water that brings none.)
    if (f.uniform > 0 && !t.decaying) {
      std::vector<std::string> names = {t.name + "unsat.sta"};
      if (t.evaporating) {
        for (const char* store : {"snow_", "unsat"}) names.push_back(t.name + store + f.grid_ext);
        for (int layer = 1; layer <= 9; ++layer)
          names.push_back(t.name + std::to_string(layer) + "grou" + f.grid_ext);
      }
      for (const std::string& name : names) {
        if (!outputs.contains(name)) continue;
        std::vector<double> values;
        if (name.ends_with(".sta")) {
          const auto rows = ZoneTableRows(out + name);
          for (std::size_t d = 1; d < rows.size(); ++d)
            values.insert(values.end(), rows[d].begin(), rows[d].end());
        } else {
          std::size_t levels = 0;
          values = GridValues(out + name, levels);
        }
        double lowest = 1e300;
        for (const double value : values)
          if (value > 0) lowest = std::min(lowest, value);
        if (lowest < f.uniform * (1 - 1e-5))
          failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(lowest) +
                                            " below the one concentration of every water " +
                                            std::to_string(f.uniform)});
      }
    }
    // The concentrations ending each row of the balance files of reservoirs and lakes and of
    // the abstractions' files.
    std::vector<std::string> files = f.reservoirs;
    files.insert(files.end(), f.abstractions.begin(), f.abstractions.end());
    for (const std::string& file : files) {
      std::vector<double> values;
      for (const auto& row : DataRows(out + file))
        if (row.size() >= from_end) values.push_back(row[row.size() - from_end]);
      check(file, values, false);
    }
  }
}

}  // namespace velorn::test
