// gwflowclass: the lake part of the control file, the step bracket, grid output, the buffered
// control point file, coupling setters and release.
//
// Codes: 28 (control file, or lakes without "ponding_storage"), 214 (lakes without
// Use-Pond-Flag 1, invalid lake method), 11 (closing), 65 (control point file).
#include <cerrno>
#include <cstdio>

#include "core/error_code.h"
#include "core/output_files.h"
#include "core/signals.h"
#include "core/string_helpers.h"
#include "lateral/groundwater_model.h"

namespace velorn {

// Returns without opening the control file when the model is off or no "lake_codes" grid is
// registered. After that the order is fixed. The flow control value is read and passed to the
// response units first, so a 0 switches lakes off there and ends here. Only a nonzero value
// requires pond_flag 1, then the method, the "ponding_storage" grid and a method of 1 or 2.
void gwflowclass::ReadLakeSection(const std::string& header) {
  if (GetFlowControl() == 0) return;
  if (registry->FindIdentifier("lake_codes") == 0) {
    Diag() << "INFO: no LAKE-grid was found in " << module_name << "\n"
           << "Lake modelling is switched off for " << module_name << ".\n"
           << "[end-entry]";
    return;
  }
  // A fresh reader is made on each call; both non-fatal paths close it before returning.
  control_file = std::make_unique<ControlFileReader>();
  if (!control_file->Open(control_file_name, diag))
    ThrowFatal(Diag(), kControlFileOpenCode, "FATAL: error opening ", control_file_name);
  FindSection(header, 1);
  ReadValue(*control_file, lake_flow_control, "flow control parameter for ");
  SwitchLakesOffForResponseUnits(lake_flow_control);
  if (lake_flow_control == 0) {
    control_file->Close();
    return;
  }
  if (pond_flag != 1) {
    ThrowFatal(Diag(), kGwLakeCode,
               "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n",
               "Error in initialization method for ", header, ".\n", "pond_use must be set in ",
               module_name, "\n", "for using the ", header,
               "\n\n=======================================\n");
  }
  ReadValue(*control_file, lake_method, "initialization method for ");
  control_file->Close();
  if (registry->FindIdentifier("ponding_storage") == 0) {
    ThrowFatal(Diag(), kControlFileOpenCode,
               "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n",
               "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
               "\nboth grids must be present.", "\n\n=======================================\n");
  }
  if (lake_method != 1 && lake_method != 2) {
    ThrowFatal(Diag(), kGwLakeCode,
               "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n ",
               "Error in initialization method for ", header, ".\n", "Lake initialization method (",
               lake_method, ") not valid.\n",
               "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
               "In either case, theta_soil will be set to saturation,\n",
               "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
               "will be set to 0.", "\n\n=======================================\n");
  }
}

// Only while flow control is nonzero do the base step, the account reset and the tracers' zone-sum
// reset run.
void gwflowclass::BeginStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (GetFlowControl() == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  ResetAccountStep();
  // The tracers' tables sum the step's sub-steps: a reset in every sub-step counted the
  // sub-steps as steps, and a table never reached its row with more than one.
  for (GwTracer& tracer : gw_tracers)
    for (GwTracerLayer& layer : tracer.layers)
      if (layer.statistics) layer.statistics->ResetZoneSums();
}

// Writes baseflow, the account storage grid and five grids of each layer, counting layers from 1,
// then lets the tracers finish the step; older heads, transmissivities, leakage and layer tops are
// not written here.
void gwflowclass::FinishStep() {
  if (GetFlowControl() == 0) return;
  WriteGridOutput(baseflow_index, 1, false);
  WriteGridOutput(account_storage_index, 1, false);
  for (int l = 1; l <= layer_count; ++l) {
    const GwLayer& layer = layers[l];
    for (int index : {layer.head_index, layer.head_old_index, layer.flow_x_index,
                      layer.flow_y_index, layer.balance_index})
      WriteGridOutput(index, 1, false);
  }
  FinishTracerStep();
}

// The pointer is stored only while flow control is nonzero; flow_control is returned whether or
// not it was stored.
int32_t gwflowclass::SetQg(double* runoff) {
  if (GetFlowControl() != 0) qg = runoff;
  return flow_control;
}

int32_t gwflowclass::SetReinfiltrationRecords(void* records) {
  if (GetFlowControl() != 0) reinfiltration_records = records;
  return flow_control;
}

// Control point records are written only when a control row of 1 or more is set; the write itself
// returns at once on an empty buffer.
void gwflowclass::FlushBuffers() {
  if (GetFlowControl() == 0) return;
  for (GwTracer& tracer : gw_tracers)
    for (GwTracerLayer& layer : tracer.layers)
      if (layer.statistics) layer.statistics->FlushBuffers();
  if (control_row >= 1) WriteControlPointFluxes(control_point_file, control_count, control_buffer);
}

// Appends the first `count` buffered records as tab-separated lines and then sets `count` to 0, so
// the buffer refills from its start. Each line holds the four date fields, then six values per
// layer taken from values[6(l-1)+1], so values[0] is never written. With two layers, layer 1 uses
// 1..6 and layer 2 uses 7..12.
void gwflowclass::WriteControlPointFluxes(const std::string& name, int64_t& count,
                                          std::vector<GwControlRecord>& buffer) {
  if (count == 0) return;
  // SIGINT is ignored for as long as this scope lives, which is until the function returns.
  SigintIgnoredScope no_interrupt;
  Diag() << "write " << name;
  // Cleared so that the reason reported for a failed open comes from this open.
  errno = 0;
  std::FILE* file = OpenOutputFile(name, "a+");
  if (file == nullptr)
    ThrowFatal(Diag(), kGwControlPointWriteCode, "FATAL: error opening file ", name,
               SystemReason(ErrnoOrIo()));
  // The whole block is formatted first and handed to the file in one write.
  std::string text;
  for (int64_t i = 0; i < count; ++i) {
    const GwControlRecord& record = buffer[static_cast<std::size_t>(i)];
    text += FormatText("%ld\t%ld\t%ld\t%ld", record.date[0], record.date[1], record.date[2],
                       record.date[3]);
    for (int l = 1; l <= layer_count; ++l) {
      const double* v = &record.values[static_cast<std::size_t>(6 * (l - 1) + 1)];
      text += FormatText("\t%g\t%g\t%g\t%g\t%g\t%g", v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    text += "\n";
  }
  CheckedFile out(Diag(), kGwControlPointWriteCode, name, file);
  out.Write(text);
  out.Close();
  // Size reported for the block: with two layers each record counts (13 x 8) + 32 = 136 bytes, so
  // 10 records report 1360.
  const int64_t bytes = ((6 * layer_count + 1) * 8 + 32) * count;
  Diag() << "(" << bytes << " of " << kGwControlBufferBytes << " buffer-bytes)"
         << "[end-entry]";
  count = 0;
}

// The flow-control check guards only the model's own parts, and the base release always runs.
// Layers count from 1, and only grid indices above 0 are unregistered before the layer table is
// emptied.
void gwflowclass::ReleaseMemory() {
  if (GetFlowControl() != 0) {
    // Records still buffered are written here only while the application has not flushed them.
    if (control_row > 0 && initialised != 0)
      WriteControlPointFluxes(control_point_file, control_count, control_buffer);
    control_buffer.clear();
    for (int l = 1; l <= layer_count; ++l) {
      GwLayer& layer = layers[static_cast<std::size_t>(l)];
      for (int index : {layer.head_index, layer.head_old_index, layer.head_old_old_index,
                        layer.tx_index, layer.ty_index, layer.flow_x_index, layer.flow_y_index,
                        layer.balance_index, layer.leakage_index, layer.upper_limit_index})
        if (index > 0) UnregisterGrid(index);
    }
    layers.clear();
  }
  modelobject::ReleaseMemory();
}

}  // namespace velorn
