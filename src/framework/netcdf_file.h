#pragma once
// An open netCDF file owned by one object, on the netCDF C library built for MPI.
//
// A file is opened or created either by one process alone or by every process of a
// communicator together; in the second case every call that changes the file (defining
// dimensions, variables and attributes, writing values, closing) is collective and every
// process of the communicator makes it, in the same order, with the same arguments except
// for the start and count of the values it writes. Every failure of the library throws
// NetCDFError with the library's text and the item concerned; the callers turn it into
// the program's FATAL entry.

#include <mpi.h>

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvo {

class NetCDFError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NetCDFError for a status other than NC_NOERR: "<what>: <library text>".
void CheckNetCDF(int status, const std::string& what);

class NetCDFFile {
 public:
  enum class Mode { Read, Write };

  // Creates a netCDF-4 file, replacing any file of that name: by this process alone
  // (no communicator) or by every process of `comm` together.
  static NetCDFFile Create(const std::string& path, std::optional<MPI_Comm> comm = std::nullopt);
  // Opens an existing file, by this process alone or by every process of `comm`.
  static NetCDFFile Open(const std::string& path, Mode mode, std::optional<MPI_Comm> comm = std::nullopt);

  NetCDFFile(NetCDFFile&& other) noexcept : id_(other.id_), shared_(other.shared_) { other.id_ = -1; }
  NetCDFFile& operator=(NetCDFFile&&) = delete;
  NetCDFFile(const NetCDFFile&) = delete;
  NetCDFFile& operator=(const NetCDFFile&) = delete;
  // Closes a file still open; a failure here goes unreported (Close reports it).
  ~NetCDFFile();

  // Closes the file, raising NetCDFError on failure.
  void Close();

  int id() const { return id_; }
  // Whether every process of a communicator shares the file.
  bool shared() const { return shared_; }

  // Dimensions: `length` 0 defines an unlimited one.
  int AddDim(const std::string& name, std::size_t length);
  std::optional<int> FindDim(const std::string& name) const;
  int RequireDim(const std::string& name) const;
  std::size_t DimLength(int dim) const;
  std::string DimName(int dim) const;
  // Every dimension of the file as (name, length), ordered by name.
  std::vector<std::pair<std::string, std::size_t>> DimsByName() const;

  // Variables. `deflate` stores the variable with deflate level 9 and no shuffle filter.
  int AddVar(const std::string& name, int type, std::span<const int> dims, bool deflate);
  // Stores `var` in chunks of the given lengths, one for each dimension.
  void SetChunks(int var, std::span<const std::size_t> lengths);
  // The chunk length of every dimension of a variable; empty for a variable stored whole.
  std::vector<std::size_t> ChunkLengths(int var) const;
  std::optional<int> FindVar(const std::string& name) const;
  int RequireVar(const std::string& name) const;
  int VarType(int var) const;
  std::vector<int> VarDims(int var) const;
  void PutText(int var, const std::string& name, const std::string& text);
  void PutDouble(int var, const std::string& name, double value);
  // The attributes of a variable: their names in the file's order, type and values as reals.
  std::vector<std::string> AttNames(int var) const;
  int AttType(int var, const std::string& name) const;
  std::vector<double> AttValues(int var, const std::string& name) const;
  // Ends the definitions; for a shared file every variable is then written collectively,
  // as deflated variables require.
  void EndDefinitions();
  // Back to definitions after opening an existing file for writing.
  void Redefine();

  // Values of `var` from `start` over `count`, this process's part of a collective write
  // in a shared file (a count of zeros writes nothing but takes part).
  void Put(int var, std::span<const std::size_t> start, std::span<const std::size_t> count, const double* values);
  void Put(int var, std::span<const std::size_t> start, std::span<const std::size_t> count, const float* values);
  void Get(int var, std::span<const std::size_t> start, std::span<const std::size_t> count, double* values) const;
  void Get(int var, std::span<const std::size_t> start, std::span<const std::size_t> count, float* values) const;

  std::string VarName(int var) const;

 private:
  NetCDFFile(int id, bool shared) : id_(id), shared_(shared) {}

  int id_ = -1;
  bool shared_ = false;
};

}  // namespace tolvo
