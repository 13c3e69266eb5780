// Wine's math.h with what MSVC's adds inline: on x86 long double is double,
// so each *l function is its double form. erfcf and nexttowardf are UCRT
// exports that Wine's header leaves undeclared.
#pragma once
#include_next <math.h>

#ifdef __cplusplus
extern "C" {
#endif
// Completes the C math set by declaring three run-time functions and defining the long double ones
// as thin wrappers: each narrows its arguments to double, calls the double function and widens the
// result. The wrappers hold no state, so errors, NaNs and rounding are those of the double call.
// They are static, so each translation unit gets its own copy and including the header in many
// files causes no duplicate symbols. Nothing is lost in the casts only while long double has the
// format of double; on a target with a wider type they would drop precision and range.
_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP float __cdecl nexttowardf(float, long double);
// The cast matters in C++ too: where a long double overload of acosh is in scope, a call without
// it would choose that overload, which may itself be written in terms of acoshl and so recurse.
// The same holds for the wrappers below.
static __inline long double acoshl(long double x) { return acosh((double)x); }
static __inline long double acosl(long double x) { return acos((double)x); }
static __inline long double asinhl(long double x) { return asinh((double)x); }
static __inline long double asinl(long double x) { return asin((double)x); }
static __inline long double atanhl(long double x) { return atanh((double)x); }
static __inline long double atanl(long double x) { return atan((double)x); }
static __inline long double cbrtl(long double x) { return cbrt((double)x); }
static __inline long double ceill(long double x) { return ceil((double)x); }
static __inline long double coshl(long double x) { return cosh((double)x); }
static __inline long double cosl(long double x) { return cos((double)x); }
static __inline long double erfcl(long double x) { return erfc((double)x); }
static __inline long double erfl(long double x) { return erf((double)x); }
static __inline long double exp2l(long double x) { return exp2((double)x); }
static __inline long double expl(long double x) { return exp((double)x); }
static __inline long double expm1l(long double x) { return expm1((double)x); }
static __inline long double fabsl(long double x) { return fabs((double)x); }
static __inline long double floorl(long double x) { return floor((double)x); }
static __inline long double lgammal(long double x) { return lgamma((double)x); }
static __inline long double log10l(long double x) { return log10((double)x); }
static __inline long double log1pl(long double x) { return log1p((double)x); }
static __inline long double log2l(long double x) { return log2((double)x); }
static __inline long double logbl(long double x) { return logb((double)x); }
static __inline long double logl(long double x) { return log((double)x); }
static __inline long double nearbyintl(long double x) { return nearbyint((double)x); }
static __inline long double sinhl(long double x) { return sinh((double)x); }
static __inline long double sinl(long double x) { return sin((double)x); }
static __inline long double sqrtl(long double x) { return sqrt((double)x); }
static __inline long double tanhl(long double x) { return tanh((double)x); }
static __inline long double tanl(long double x) { return tan((double)x); }
static __inline long double tgammal(long double x) { return tgamma((double)x); }
static __inline long double atan2l(long double x, long double y) { return atan2((double)x, (double)y); }
static __inline long double fdiml(long double x, long double y) { return fdim((double)x, (double)y); }
static __inline long double fmaxl(long double x, long double y) { return fmax((double)x, (double)y); }
static __inline long double fminl(long double x, long double y) { return fmin((double)x, (double)y); }
// The result takes the sign of x, as the quotient is truncated: fmodl(5, 3) is 2. remainderl below
// rounds the quotient to nearest instead, so remainderl(5, 3) is -1.
static __inline long double fmodl(long double x, long double y) { return fmod((double)x, (double)y); }
static __inline long double hypotl(long double x, long double y) { return hypot((double)x, (double)y); }
static __inline long double powl(long double x, long double y) { return pow((double)x, (double)y); }
static __inline long double remainderl(long double x, long double y) { return remainder((double)x, (double)y); }
static __inline long double nextafterl(long double x, long double y) { return nextafter((double)x, (double)y); }
// The double nextafter can stand in for nexttoward because the two differ only in the type of the
// second argument, and here both types hold the same values.
static __inline long double nexttowardl(long double x, long double y) { return nextafter((double)x, (double)y); }
static __inline long double frexpl(long double x, int* e) { return frexp((double)x, e); }
static __inline long double ldexpl(long double x, int e) { return ldexp((double)x, e); }
// Goes through a local because modf wants a double*, and long double* is a distinct type even
// where the formats match. Both parts keep the sign of x: for -3.75, *i becomes -3 and -0.75 is
// returned. i must not be null, as it is written unconditionally.
static __inline long double modfl(long double x, long double* i) {
    double whole;
    double fraction = modf((double)x, &whole);
    *i = whole;
    return fraction;
}
// The exponent and quotient outputs of frexpl and remquol are plain int in both forms, so the
// caller's pointer is passed straight on, unlike in modfl.
static __inline long double remquol(long double x, long double y, int* q) { return remquo((double)x, (double)y, q); }
static __inline long double scalbnl(long double x, int e) { return scalbn((double)x, e); }
static __inline long double scalblnl(long double x, long e) { return scalbln((double)x, e); }
static __inline int ilogbl(long double x) { return ilogb((double)x); }
#ifdef __cplusplus
}
#endif
