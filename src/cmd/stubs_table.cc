// The stubs table that loading the package provides as the client data of
// "Orvex": one slot per function of orvex.h's list, in the list's order.
#include "cmd/commands.h"

namespace orvex {

#define ORVEX_STUB_ENTRY(result, name, params) name,
const OrvexStubs kStubsTable = {ORVEX_STUBS_MAGIC, ORVEX_STUBS_VERSION, ORVEX_STUBS_COUNT,
                                ORVEX_FUNCTIONS(ORVEX_STUB_ENTRY)};
#undef ORVEX_STUB_ENTRY

}  // namespace orvex
