// zrv_algorithm_id_from_wide_name: the algorithm name rule shared by every
// service that takes an algorithm name from its caller. The UTF-16 name has
// every "-" turned into "_", each unit below 256 narrowed to that byte and any
// other unit to a blank, and must then equal a toolkit table name exactly.
#ifndef ZRV_CRYPTO_ALGORITHM_NAME_H
#define ZRV_CRYPTO_ALGORITHM_NAME_H

#include <cstdint>
#include <string>

#include "zrv/api.h"

// The toolkit table name the rule makes of name (null gives "").
std::string zrv_toolkit_algorithm_name(const ZRV_wchar* name);

// The toolkit id of name; throws ZRV_initialization_exception 0xCC000007
// "Invalid algorithm passed" when the table has no such name.
int32_t zrv_algorithm_id_from_wide_name(const ZRV_wchar* name);

#endif
