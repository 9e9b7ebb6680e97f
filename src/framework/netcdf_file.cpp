/*
 * Wraps the netCDF C library behind NetCDFFile. Each method hands the held file id to one or a few
 * library calls and passes every status to CheckNetCDF, which throws NetCDFError naming the item.
 * Create and Open choose the parallel or serial entry point by whether a communicator is given,
 * and record that choice as shared_. For a shared file every variable is switched to collective
 * access after Open and after EndDefinitions, so later Put and Get calls must be made by every
 * process. Lookups by name come in two forms: Find returns nullopt on any failure, while Require
 * throws.
 */
#include "framework/netcdf_file.h"

#include <netcdf.h>
#include <netcdf_par.h>

#include <algorithm>
#include <array>

namespace tolvo {

namespace {

// Place for the values of a write that gives no values: the library wants a pointer.
template <typename T>
const T* ValuesOrDummy(const T* values) {
  // Static, so the address stays valid after the call returns; with a count of zeros the library
  // reads nothing from it.
  static constexpr T kNone{};
  return values != nullptr ? values : &kNone;
}

}  // namespace

void CheckNetCDF(int status, const std::string& what) {
  if (status != NC_NOERR) throw NetCDFError(what + ": " + nc_strerror(status));
}

NetCDFFile NetCDFFile::Create(const std::string& path, std::optional<MPI_Comm> comm) {
  int id = -1;
  // NC_CLOBBER replaces an existing file; the netCDF-4 format is what allows the deflate and
  // chunking settings used by AddVar and SetChunks.
  const int mode = NC_NETCDF4 | NC_CLOBBER;
  if (comm) {
    CheckNetCDF(nc_create_par(path.c_str(), mode, *comm, MPI_INFO_NULL, &id), "creating " + path);
  } else {
    CheckNetCDF(nc_create(path.c_str(), mode, &id), "creating " + path);
  }
  // The object is built only after the library call succeeded, so a failed create leaves no id to
  // close.
  return NetCDFFile(id, comm.has_value());
}

NetCDFFile NetCDFFile::Open(const std::string& path, Mode mode, std::optional<MPI_Comm> comm) {
  int id = -1;
  const int flags = mode == Mode::Write ? NC_WRITE : NC_NOWRITE;
  if (comm) {
    CheckNetCDF(nc_open_par(path.c_str(), flags, *comm, MPI_INFO_NULL, &id), "opening " + path);
  } else {
    CheckNetCDF(nc_open(path.c_str(), flags, &id), "opening " + path);
  }
  NetCDFFile file(id, comm.has_value());
  // A throw in this loop still closes the file, because the local `file` is destroyed while
  // unwinding.
  if (file.shared_) {
    int n_vars = 0;
    CheckNetCDF(nc_inq_nvars(id, &n_vars), "counting the variables");
    for (int v = 0; v < n_vars; ++v) CheckNetCDF(nc_var_par_access(id, v, NC_COLLECTIVE), "collective access");
  }
  return file;
}

// An id of -1 marks a closed or moved-from file; the status of nc_close is dropped here.
NetCDFFile::~NetCDFFile() {
  if (id_ >= 0) nc_close(id_);
}

void NetCDFFile::Close() {
  const int id = id_;
  // The id is cleared before closing, so a failed close is not retried by the destructor.
  id_ = -1;
  CheckNetCDF(nc_close(id), "closing the file");
}

int NetCDFFile::AddDim(const std::string& name, std::size_t length) {
  int dim = -1;
  // For example, AddDim("t", 0) defines an unlimited "t" that grows with each step written.
  CheckNetCDF(nc_def_dim(id_, name.c_str(), length == 0 ? NC_UNLIMITED : length, &dim), "dimension " + name);
  return dim;
}

std::optional<int> NetCDFFile::FindDim(const std::string& name) const {
  int dim = -1;
  // Any library error counts as "not found", not only a missing name.
  if (nc_inq_dimid(id_, name.c_str(), &dim) != NC_NOERR) return std::nullopt;
  return dim;
}

int NetCDFFile::RequireDim(const std::string& name) const {
  int dim = -1;
  CheckNetCDF(nc_inq_dimid(id_, name.c_str(), &dim), "dimension " + name);
  return dim;
}

std::size_t NetCDFFile::DimLength(int dim) const {
  std::size_t length = 0;
  CheckNetCDF(nc_inq_dimlen(id_, dim, &length), "length of a dimension");
  return length;
}

std::string NetCDFFile::DimName(int dim) const {
  // One extra byte for the terminating null after a name of up to NC_MAX_NAME characters.
  std::array<char, NC_MAX_NAME + 1> name{};
  CheckNetCDF(nc_inq_dimname(id_, dim, name.data()), "name of a dimension");
  return name.data();
}

std::vector<std::pair<std::string, std::size_t>> NetCDFFile::DimsByName() const {
  int n_dims = 0;
  // The first call only counts the dimensions (null array); the second fills them. The final 0
  // leaves out dimensions of parent groups.
  CheckNetCDF(nc_inq_dimids(id_, &n_dims, nullptr, 0), "dimensions");
  std::vector<int> ids(static_cast<std::size_t>(n_dims));
  CheckNetCDF(nc_inq_dimids(id_, &n_dims, ids.data(), 0), "dimensions");
  std::vector<std::pair<std::string, std::size_t>> dims;
  for (const int dim : ids) dims.emplace_back(DimName(dim), DimLength(dim));
  // Pairs sort by name first, and by length only for equal names.
  std::ranges::sort(dims);
  return dims;
}

int NetCDFFile::AddVar(const std::string& name, int type, std::span<const int> dims, bool deflate) {
  int var = -1;
  CheckNetCDF(nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &var),
              "variable " + name);
  // The arguments turn off shuffle, turn on deflate and set level 9.
  if (deflate) CheckNetCDF(nc_def_var_deflate(id_, var, 0, 1, 9), "compression of " + name);
  return var;
}

void NetCDFFile::SetChunks(int var, std::span<const std::size_t> lengths) {
  // The library reads one length for each dimension of `var`, so `lengths` must have at least that
  // many entries.
  CheckNetCDF(nc_def_var_chunking(id_, var, NC_CHUNKED, lengths.data()), "chunks of variable " + VarName(var));
}

std::vector<std::size_t> NetCDFFile::ChunkLengths(int var) const {
  int n_dims = 0;
  CheckNetCDF(nc_inq_varndims(id_, var, &n_dims), "dimensions of variable " + VarName(var));
  std::vector<std::size_t> lengths(static_cast<std::size_t>(n_dims));
  int storage = NC_CONTIGUOUS;
  CheckNetCDF(nc_inq_var_chunking(id_, var, &storage, lengths.data()), "chunks of variable " + VarName(var));
  // Contiguous or compact storage leaves the lengths meaningless, so the result is empty.
  if (storage != NC_CHUNKED) lengths.clear();
  return lengths;
}

std::optional<int> NetCDFFile::FindVar(const std::string& name) const {
  int var = -1;
  if (nc_inq_varid(id_, name.c_str(), &var) != NC_NOERR) return std::nullopt;
  return var;
}

int NetCDFFile::RequireVar(const std::string& name) const {
  int var = -1;
  CheckNetCDF(nc_inq_varid(id_, name.c_str(), &var), "variable " + name);
  return var;
}

int NetCDFFile::VarType(int var) const {
  nc_type type = NC_NAT;
  CheckNetCDF(nc_inq_vartype(id_, var, &type), "type of variable " + VarName(var));
  return type;
}

std::vector<int> NetCDFFile::VarDims(int var) const {
  int n_dims = 0;
  CheckNetCDF(nc_inq_varndims(id_, var, &n_dims), "dimensions of variable " + VarName(var));
  std::vector<int> dims(static_cast<std::size_t>(n_dims));
  // A scalar variable has no dimension ids to query.
  if (n_dims > 0) CheckNetCDF(nc_inq_vardimid(id_, var, dims.data()), "dimensions of variable " + VarName(var));
  return dims;
}

std::string NetCDFFile::VarName(int var) const {
  std::array<char, NC_MAX_NAME + 1> name{};
  // Does not throw, because it is called while building the messages of other errors.
  if (nc_inq_varname(id_, var, name.data()) != NC_NOERR) return "(unnamed)";
  return name.data();
}

void NetCDFFile::PutText(int var, const std::string& name, const std::string& text) {
  // Stored as exactly size() characters, with no terminating null.
  CheckNetCDF(nc_put_att_text(id_, var, name.c_str(), text.size(), text.data()), "attribute " + name);
}

void NetCDFFile::PutDouble(int var, const std::string& name, double value) {
  CheckNetCDF(nc_put_att_double(id_, var, name.c_str(), NC_DOUBLE, 1, &value), "attribute " + name);
}

std::vector<std::string> NetCDFFile::AttNames(int var) const {
  int n_atts = 0;
  CheckNetCDF(nc_inq_varnatts(id_, var, &n_atts), "attributes of variable " + VarName(var));
  std::vector<std::string> names;
  for (int k = 0; k < n_atts; ++k) {
    std::array<char, NC_MAX_NAME + 1> name{};
    CheckNetCDF(nc_inq_attname(id_, var, k, name.data()), "attributes of variable " + VarName(var));
    names.emplace_back(name.data());
  }
  return names;
}

int NetCDFFile::AttType(int var, const std::string& name) const {
  nc_type type = NC_NAT;
  CheckNetCDF(nc_inq_atttype(id_, var, name.c_str(), &type), "attribute " + name);
  return type;
}

std::vector<double> NetCDFFile::AttValues(int var, const std::string& name) const {
  std::size_t length = 0;
  CheckNetCDF(nc_inq_attlen(id_, var, name.c_str(), &length), "attribute " + name);
  std::vector<double> values(length);
  // The library converts the stored values to double; a zero-length attribute skips the read.
  if (length > 0) CheckNetCDF(nc_get_att_double(id_, var, name.c_str(), values.data()), "attribute " + name);
  return values;
}

void NetCDFFile::EndDefinitions() {
  CheckNetCDF(nc_enddef(id_), "ending the definitions");
  // A file of one process keeps the library's default independent access.
  if (!shared_) return;
  int n_vars = 0;
  CheckNetCDF(nc_inq_nvars(id_, &n_vars), "counting the variables");
  for (int v = 0; v < n_vars; ++v) CheckNetCDF(nc_var_par_access(id_, v, NC_COLLECTIVE), "collective access");
}

void NetCDFFile::Redefine() { CheckNetCDF(nc_redef(id_), "returning to definitions"); }

void NetCDFFile::Put(int var, std::span<const std::size_t> start, std::span<const std::size_t> count,
                     const double* values) {
  // A null `values` pointer, used by a process taking part with a count of zeros, is replaced by a
  // valid placeholder.
  CheckNetCDF(nc_put_vara_double(id_, var, start.data(), count.data(), ValuesOrDummy(values)),
              "writing variable " + VarName(var));
}

void NetCDFFile::Put(int var, std::span<const std::size_t> start, std::span<const std::size_t> count,
                     const float* values) {
  CheckNetCDF(nc_put_vara_float(id_, var, start.data(), count.data(), ValuesOrDummy(values)),
              "writing variable " + VarName(var));
}

void NetCDFFile::Get(int var, std::span<const std::size_t> start, std::span<const std::size_t> count,
                     double* values) const {
  // `values` must have room for the product of `count`; unlike Put, a null pointer is not
  // replaced.
  CheckNetCDF(nc_get_vara_double(id_, var, start.data(), count.data(), values), "reading variable " + VarName(var));
}

void NetCDFFile::Get(int var, std::span<const std::size_t> start, std::span<const std::size_t> count,
                     float* values) const {
  CheckNetCDF(nc_get_vara_float(id_, var, start.data(), count.data(), values), "reading variable " + VarName(var));
}

}  // namespace tolvo
