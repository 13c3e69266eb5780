// The 64-bit division helpers and the stack probe that MSVC's x86 code
// calls and that MSVC links from its static library into every image; here
// they are the module's own rather than ntdll's undocumented exports.
//
// The division helpers take two 64-bit values on the stack, pop them on
// return (stdcall-like) and return in EDX:EAX. Their arithmetic is written
// with 32-bit divisions only, so that the compiler cannot turn it back into
// a call of themselves.
#include <stdint.h>

namespace {

uint32_t divide_32(uint32_t high, uint32_t low, uint32_t divisor, uint32_t* remainder) {
    // high < divisor, so the quotient fits in 32 bits.
    uint32_t quotient;
    uint32_t rest;
    asm("divl %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(divisor));
    *remainder = rest;
    return quotient;
}

int leading_zeros(uint64_t value) {
    uint32_t high = static_cast<uint32_t>(value >> 32);
    return high ? __builtin_clz(high) : 32 + __builtin_clz(static_cast<uint32_t>(value));
}

}  // namespace

extern "C" {

uint64_t __cdecl zrv_crt_udivmod64(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint32_t divisor_high = static_cast<uint32_t>(divisor >> 32);
    if (divisor_high == 0) {
        uint32_t d = static_cast<uint32_t>(divisor);
        uint32_t rest = 0;
        uint32_t q_high = divide_32(0, static_cast<uint32_t>(dividend >> 32), d, &rest);
        uint32_t q_low = divide_32(rest, static_cast<uint32_t>(dividend), d, &rest);
        *remainder = rest;
        return (static_cast<uint64_t>(q_high) << 32) | q_low;
    }
    // Divisor of 2^32 or more: the quotient has at most 32 bits, found one
    // bit at a time from the highest the operands allow.
    uint64_t quotient = 0;
    if (dividend >= divisor) {
        int shift = leading_zeros(divisor) - leading_zeros(dividend);
        uint64_t part = divisor << shift;
        for (; shift >= 0; --shift, part >>= 1) {
            quotient <<= 1;
            if (dividend >= part) {
                dividend -= part;
                quotient |= 1;
            }
        }
    }
    *remainder = dividend;
    return quotient;
}

// The quotient of signed operands truncates toward zero; the remainder takes
// the dividend's sign.
int64_t __cdecl zrv_crt_sdivmod64(int64_t dividend, int64_t divisor, int64_t* remainder) {
    bool negative_dividend = dividend < 0;
    bool negative_divisor = divisor < 0;
    uint64_t n = negative_dividend ? 0 - static_cast<uint64_t>(dividend) : static_cast<uint64_t>(dividend);
    uint64_t d = negative_divisor ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
    uint64_t rest;
    uint64_t quotient = zrv_crt_udivmod64(n, d, &rest);
    *remainder = negative_dividend ? static_cast<int64_t>(0 - rest) : static_cast<int64_t>(rest);
    return negative_dividend != negative_divisor ? static_cast<int64_t>(0 - quotient) : static_cast<int64_t>(quotient);
}

}  // extern "C"

// Each helper: call the C function with the two operands and a place for
// the remainder, return the wanted half, pop the 16 bytes of arguments.
#define ZRV_DIVISION_HELPER(name, function, take_remainder)       \
    ".globl " name "\n" name ":\n"                                 \
    "  subl $8, %esp\n"                                            \
    "  pushl %esp\n"                                               \
    "  pushl 28(%esp)\n"                                           \
    "  pushl 28(%esp)\n"                                           \
    "  pushl 28(%esp)\n"                                           \
    "  pushl 28(%esp)\n"                                           \
    "  call " function "\n"                                        \
    "  addl $20, %esp\n"                                           \
    take_remainder                                                 \
    "  addl $8, %esp\n"                                            \
    "  ret $16\n"

#define ZRV_QUOTIENT ""
#define ZRV_REMAINDER "  movl (%esp), %eax\n  movl 4(%esp), %edx\n"

asm(".text\n"
    ZRV_DIVISION_HELPER("__aulldiv", "_zrv_crt_udivmod64", ZRV_QUOTIENT)
    ZRV_DIVISION_HELPER("__aullrem", "_zrv_crt_udivmod64", ZRV_REMAINDER)
    ZRV_DIVISION_HELPER("__alldiv", "_zrv_crt_sdivmod64", ZRV_QUOTIENT)
    ZRV_DIVISION_HELPER("__allrem", "_zrv_crt_sdivmod64", ZRV_REMAINDER));

// _chkstk (also _alloca_probe): EAX bytes are to be taken from the stack.
// Touches each page from the top down, so that the guard page below the
// committed stack moves one page at a time, then moves ESP and returns to
// the caller with the space taken. ECX is kept.
asm(".text\n"
    ".globl __chkstk\n"
    ".globl __alloca_probe\n"
    "__chkstk:\n"
    "__alloca_probe:\n"
    "  pushl %ecx\n"
    "  leal 8(%esp), %ecx\n"        // the caller's ESP before the call
    "1:\n"
    "  cmpl $0x1000, %eax\n"
    "  jb 2f\n"
    "  subl $0x1000, %ecx\n"
    "  testl %eax, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  jmp 1b\n"
    "2:\n"
    "  subl %eax, %ecx\n"
    "  testl %eax, (%ecx)\n"
    "  movl %esp, %eax\n"
    "  movl %ecx, %esp\n"
    "  movl (%eax), %ecx\n"
    "  movl 4(%eax), %eax\n"
    "  jmp *%eax\n");
