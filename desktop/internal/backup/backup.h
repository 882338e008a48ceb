#pragma once
// The backup mirror: on the server's own computer, the newest daily dumps are copied into a
// second folder of the user's choice (a pen drive, an external disk).
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivra::backup {

class ErroDoEspelho : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How many dumps the mirror keeps.
inline constexpr size_t kManter = 7;

// "tivra-YYYY-MM-DD.dump", the whole name.
bool NomeDeDump(const std::string& nome);

// The regular dump files of a folder, newest (greatest name) first.
std::vector<std::string> Dumps(const std::string& pasta);

// Copies the first `manter` dumps of `origem` missing (or of another size) in `espelho`,
// then prunes the mirror to `manter` dumps. Returns the names copied, newest first.
// Same folder: nothing happens. A failed copy throws at once (with the names copied so far
// in `copiados`) and prunes nothing. Runs are serialised process-wide: they would share
// the ".parcial" names. A folder it creates is private (0700), every copy 0600.
std::vector<std::string> Espelhar(const std::string& origem, const std::string& espelho, size_t manter,
                                  std::vector<std::string>* copiados = nullptr);

// Whether two folder names are the same folder: the same file when both exist, otherwise
// equal absolute clean paths (file names are case-sensitive here).
bool MesmaPasta(const std::string& a, const std::string& b);

}  // namespace tivra::backup
