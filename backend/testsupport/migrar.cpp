#include "testsupport/migrar.h"

namespace tivra::testsupport {

// The schema is built by the migration runner once it exists; until then the
// template starts empty.
void MigrarModelo(const config::Database&) {}

}  // namespace tivra::testsupport
