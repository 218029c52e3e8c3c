// NetcdfGridWriter: netCDF-4 output of grids and stacks as time slices (see the header).
#include "grids/netcdf_grid_writer.h"

#include <algorithm>
#include <cerrno>
#include <netcdf>
#include <string>
#include <vector>

#include "core/error_code.h"
#include "core/output_files.h"

namespace velorn {

namespace {

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;

// Deflate level 9 is the highest zlib level, trading write time for the smallest files.
constexpr int kDeflateLevel = 9;

// Every variable but "t" is deflated (level 9, no shuffle filter).
NcVar AddCompressedVar(NcFile& file, const std::string& name, const netCDF::NcType& type,
                       const std::vector<NcDim>& dims) {
  NcVar var = file.addVar(name, type, dims);
  // The arguments are shuffle off, deflate on, and the level.
  var.setCompression(false, true, kDeflateLevel);
  return var;
}

// "x": west edges of the columns; "y": south edges of the rows, top row first.
void WriteCoordinateVariables(NcFile& file, const NcDim& x, const NcDim& y, const NcDim& t,
                              double x_origin, double y_origin, double cell_size) {
  const std::size_t columns = x.getSize();
  const std::size_t rows = y.getSize();
  NcVar x_var = AddCompressedVar(file, "x", netCDF::ncDouble, {x});
  x_var.putAtt("units", "m East of reference point");
  NcVar y_var = AddCompressedVar(file, "y", netCDF::ncDouble, {y});
  y_var.putAtt("units", "m North of reference point");
  // t was created without a length, so it is the unlimited axis that AppendSlice extends. It is
  // the one variable written uncompressed.
  NcVar t_var = file.addVar("t", netCDF::ncDouble, t);

  std::vector<double> x_values(columns);
  // With x_origin 1000 and cell_size 50, the columns start at 1000, 1050, 1100 and so on.
  for (std::size_t i = 0; i < columns; ++i) x_values[i] = x_origin + i * cell_size;
  x_var.putVar(x_values.data());
  std::vector<double> y_values(rows);
  // The rows count down from the top. With y_origin 0, cell_size 10 and three rows, y holds 20,
  // 10, 0, so y_origin is the value of the bottom row.
  const double top = y_origin + (rows - 1) * cell_size;
  for (std::size_t j = 0; j < rows; ++j) y_values[j] = top - j * cell_size;
  y_var.putVar(y_values.data());
  const double first_slice = 0.0;
  // Only slice 0 gets a time here; AppendSlice writes each later slice's index as its time.
  t_var.putVar({0}, {1}, &first_slice);
}

// "lat" or "lon" over (x, y), all columns x rows values.
void WriteCellCoordinates(NcFile& file, const std::string& name, const std::string& units,
                          const NcDim& x, const NcDim& y, const double* values) {
  NcVar var = AddCompressedVar(file, name, netCDF::ncDouble, {x, y});
  var.putAtt("units", units);
  // values must hold columns x rows doubles, columns outer, in the same order as the data slices.
  var.putVar({0, 0}, {x.getSize(), y.getSize()}, values);
}

// Defines the data variable over (t, x, y) with its compression and "missing_value".
NcVar DefineDataVariable(NcFile& file, const std::string& name, bool double_precision,
                         double missing_value, const NcDim& t, const NcDim& x, const NcDim& y) {
  const netCDF::NcType type =
      double_precision ? netCDF::NcType(netCDF::ncDouble) : netCDF::NcType(netCDF::ncFloat);
  NcVar var = AddCompressedVar(file, name, type, {t, x, y});
  // missing_value is stored as a double even when the data are floats.
  var.putAtt("missing_value", netCDF::ncDouble, missing_value);
  return var;
}

// Writes one slice at time index `index`. Only the pointer matching double_precision is read, laid
// out columns outer with rows in the order of y.
void PutSlice(const NcVar& var, std::size_t index, bool double_precision,
              const double* double_values, const float* float_values, std::size_t rows,
              std::size_t columns) {
  const std::vector<std::size_t> start{index, 0, 0};
  const std::vector<std::size_t> count{1, columns, rows};
  if (double_precision)
    var.putVar(start, count, double_values);
  else
    var.putVar(start, count, float_values);
}

// The dimension `name` of an existing file; a missing dimension or one of another length than
// the grid's would make the slice land beside its cells, so both are failures.
NcDim GridDimension(DiagnosticStream& diag, const NcFile& file, const std::string& file_name,
                    const std::string& name, std::size_t expected) {
  const NcDim dim = file.getDim(name);
  if (dim.isNull())
    ThrowFatal(diag, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", "the file has no dimension ", name);
  // expected 0 skips the length check, which the unlimited t needs.
  if (expected != 0 && dim.getSize() != expected)
    ThrowFatal(diag, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", "dimension ", name, " has length ", dim.getSize(),
               ", the grid has ", expected);
  return dim;
}

}  // namespace

NetcdfGridWriter::NetcdfGridWriter(DiagnosticStream& diag) : diag_(&diag) {}

// The reference is read only by CreateFile, so it shapes files created after the call; files
// already created keep their x and y.
void NetcdfGridWriter::SetGeoReference(double x_origin, double y_origin, double cell_size) {
  x_origin_ = x_origin;
  y_origin_ = y_origin;
  cell_size_ = cell_size;
}

// Only the pointer is kept. The array must stay valid, with columns x rows values, until every
// file that gets lat is created. A null pointer turns lat off.
void NetcdfGridWriter::SetLatitudeGrid(const double* values) {
  has_latitude_ = values != nullptr;
  latitude_ = values;
}

// As for latitude; a null pointer turns lon off.
void NetcdfGridWriter::SetLongitudeGrid(const double* values) {
  has_longitude_ = values != nullptr;
  longitude_ = values;
}

bool NetcdfGridWriter::HasFile(const std::string& file) const {
  return std::find(written_files_.begin(), written_files_.end(), file) != written_files_.end();
}

// The two lists are parallel: entry i of each forms one file and variable pair, and AddVariable
// appends both together.
bool NetcdfGridWriter::HasVariable(const std::string& file, const std::string& variable) const {
  for (std::size_t i = 0; i < written_variable_files_.size(); ++i)
    if (written_variable_files_[i] == file && written_variable_names_[i] == variable) return true;
  return false;
}

void NetcdfGridWriter::AddFile(const std::string& file) {
  // An overlong name only draws a warning; the file is still recorded and written.
  if (file.size() > kNetcdfMaxFileNameLength)
    *diag_ << "WARNING: netCDF output file name longer than " << kNetcdfMaxFileNameLength
           << " characters: " << file << "[end-entry]";
  written_files_.push_back(file);
}

void NetcdfGridWriter::AddVariable(const std::string& file, const std::string& variable) {
  written_variable_files_.push_back(file);
  written_variable_names_.push_back(variable);
}

void NetcdfGridWriter::WriteGrid(bool double_precision, const double* double_values,
                                 const float* float_values, const std::string& file_name,
                                 const std::string& variable_name, int rows, int columns,
                                 double missing_value) {
  // A grid without cells is refused before any file is touched.
  if (rows <= 0 || columns <= 0)
    ThrowFatal(*diag_, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", "a grid of ", rows, " rows and ", columns,
               " columns has no cells");
  const Slice slice{double_precision,
                    double_values,
                    float_values,
                    static_cast<std::size_t>(rows),
                    static_cast<std::size_t>(columns),
                    missing_value};
  CheckSlice(slice, file_name);
  // The library would wait at a named pipe for ever.
  if (const int error = OutputPlaceError(file_name, true); error != 0)
    ThrowFatal(*diag_, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF", SystemReason(error));
  // A new output pass clears what was written. The first grid of each file in the pass then
  // recreates that file with NcFile::replace instead of appending to it.
  if (written_pass_ != OutputPass()) {
    written_pass_ = OutputPass();
    written_files_.clear();
    written_variable_files_.clear();
    written_variable_names_.clear();
  }
  // Cleared so that the errno read in the handler can only come from this write.
  errno = 0;
  try {
    // For a new file, the file is created with this variable. For a known file with a new
    // variable, the variable is added. When both are known, a slice is appended.
    if (!HasFile(file_name)) {
      AddFile(file_name);
      AddVariable(file_name, variable_name);
      CreateFile(slice, file_name, variable_name);
    } else if (!HasVariable(file_name, variable_name)) {
      AddVariable(file_name, variable_name);
      AddVariableToFile(slice, file_name, variable_name);
    } else {
      AppendSlice(slice, file_name, variable_name);
    }
  } catch (const netCDF::exceptions::NcException& e) {
    // The library's text of a full disk says little ("HDF error"); the system's reason is the
    // errno its failed write left behind.
    const int error = errno;
    // A full disk gets the write error code with the system reason first. Any other library
    // failure gets the netCDF code.
    if (IsFullDisk(error))
      ThrowFatal(*diag_, kWriteErrorCode, "FATAL: cannot write ", file_name, SystemReason(error),
                 " (", e.what(), ")");
    ThrowFatal(*diag_, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", e.what(), SystemReason(error));
  }
}

void NetcdfGridWriter::CheckSlice(const Slice& slice, const std::string& file_name) {
  // Only the array of the chosen precision must be present; the other may be null.
  const bool has_values =
      slice.double_precision ? slice.double_values != nullptr : slice.float_values != nullptr;
  if (!has_values)
    ThrowFatal(*diag_, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", "no ", slice.double_precision ? "double" : "float",
               " values given");
}

void NetcdfGridWriter::CreateFile(const Slice& slice, const std::string& file_name,
                                  const std::string& variable_name) const {
  KeepBeforeWriting(file_name, true);
  // replace overwrites any existing file, and the netCDF-4 format is needed for deflate
  // compression.
  NcFile file(file_name, NcFile::replace, NcFile::nc4);
  const NcDim x = file.addDim("x", slice.columns);
  const NcDim y = file.addDim("y", slice.rows);
  const NcDim t = file.addDim("t");
  WriteCoordinateVariables(file, x, y, t, x_origin_, y_origin_, cell_size_);
  if (has_latitude_) WriteCellCoordinates(file, "lat", "degrees north", x, y, latitude_);
  if (has_longitude_) WriteCellCoordinates(file, "lon", "degrees east", x, y, longitude_);
  const NcVar var =
      DefineDataVariable(file, variable_name, slice.double_precision, slice.missing_value, t, x, y);
  PutSlice(var, 0, slice.double_precision, slice.double_values, slice.float_values, slice.rows,
           slice.columns);
  // Closed here so that the file is complete before WriteGrid returns.
  file.close();
}

void NetcdfGridWriter::AddVariableToFile(const Slice& slice, const std::string& file_name,
                                         const std::string& variable_name) const {
  KeepBeforeWriting(file_name, false);
  NcFile file(file_name, NcFile::write, NcFile::nc4);
  // The length of t is not checked, only that the dimension exists.
  const NcDim t = GridDimension(*diag_, file, file_name, "t", 0);
  const NcDim x = GridDimension(*diag_, file, file_name, "x", slice.columns);
  const NcDim y = GridDimension(*diag_, file, file_name, "y", slice.rows);
  // The new variable's first slice goes to time index 0, whatever length the shared t already has.
  const NcVar var =
      DefineDataVariable(file, variable_name, slice.double_precision, slice.missing_value, t, x, y);
  PutSlice(var, 0, slice.double_precision, slice.double_values, slice.float_values, slice.rows,
           slice.columns);
  file.close();
}

void NetcdfGridWriter::AppendSlice(const Slice& slice, const std::string& file_name,
                                   const std::string& variable_name) const {
  KeepBeforeWriting(file_name, false);
  NcFile file(file_name, NcFile::write, NcFile::nc4);
  const NcDim t = GridDimension(*diag_, file, file_name, "t", 0);
  // x and y are only checked against the grid here; the data variable already carries them.
  GridDimension(*diag_, file, file_name, "x", slice.columns);
  GridDimension(*diag_, file, file_name, "y", slice.rows);
  const NcVar var = file.getVar(variable_name);
  if (var.isNull())
    ThrowFatal(*diag_, kNetcdfErrorCode, "FATAL: error creating ", file_name,
               " for writing in netCDF: ", "the file has no variable ", variable_name);
  // The slice index is the length of the shared time axis (64-bit, like the library's).
  const std::size_t index = t.getSize();
  // With three slices already written, the new slice gets index 3 and time value 3.0, which
  // extends t by one.
  const double slice_number = static_cast<double>(index);
  file.getVar("t").putVar({index}, {1}, &slice_number);
  PutSlice(var, index, slice.double_precision, slice.double_values, slice.float_values, slice.rows,
           slice.columns);
  file.close();
}

}  // namespace velorn
