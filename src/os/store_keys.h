// The keys and values of the store that the module writes and reads and that
// its tools (zrvtool) read and set too: one spelling for both. Each name
// comes as the tools pass it to their store (bytes, k_store_...) and as the
// module passes it to the registry seam (UTF-16, k_store_..._utf16), both
// from the one literal.
#ifndef ZRV_OS_STORE_KEYS_H
#define ZRV_OS_STORE_KEYS_H

#define ZRV_STORE_NAME(name, text)       \
    inline constexpr char name[] = text; \
    inline constexpr char16_t name##_utf16[] = u"" text;

// The start-up tests' records, one key per module and program:
// "<records key>\<module>_<program>" (file names without folder and extension).
ZRV_STORE_NAME(k_store_records_key, "SOFTWARE\\Tarvel\\Ombrel\\V1\\FIPSTestRecords")
// "Passed" or "Failed", UTF-16 with its terminator.
ZRV_STORE_NAME(k_store_status_value, "IntegrityStatus")
// "0x%08lX : %s", a byte string with its terminator.
ZRV_STORE_NAME(k_store_cause_value, "FailureStateCause")

// The administrator's setting of the network collector (HKEY_LOCAL_MACHINE):
// the bits credited per packet, a DWORD.
ZRV_STORE_NAME(k_store_setting_key, "SOFTWARE\\Tarvel Quillon\\Fips")
ZRV_STORE_NAME(k_store_setting_value, "EntropyPerPacket")

#undef ZRV_STORE_NAME

#endif
