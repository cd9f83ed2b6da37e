// The C functions of CoreGraphics and CommonCrypto that the macOS platform calls, declared
// here from their documented signatures so that the plain C++ files include no framework
// header. Only files that include no Apple header may include this one.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef const void* CFTypeRef;
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
typedef uint64_t CGEventFlags;           // an options word of 64 bits
typedef uint32_t CGEventTapLocation;     // an enumeration of 32 bits
typedef int32_t CGEventSourceStateID;    // an enumeration of 32 bits, signed
typedef int32_t CCRNGStatus;
typedef uint32_t CC_LONG;

// CoreGraphics (ApplicationServices), macOS 10.15 and later for the two access calls.
bool CGPreflightPostEventAccess(void);
bool CGRequestPostEventAccess(void);
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
typedef uint16_t UniChar;             // one UTF-16 unit
typedef unsigned long UniCharCount;
// The text a keyboard event types instead of its key's own character (20 units at most).
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
// CoreFoundation.
void CFRelease(CFTypeRef cf);
// CommonCrypto (libSystem): kCCSuccess, 0, when the bytes were filled.
CCRNGStatus CCRandomGenerateBytes(void* bytes, size_t count);
// CommonCrypto: writes the 32 bytes of the digest to md and returns md.
unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md);

}  // extern "C"

inline constexpr CGEventSourceStateID CG_ETAT_HID = 1;  // kCGEventSourceStateHIDSystemState
inline constexpr CGEventTapLocation CG_PRISE_HID = 0;   // kCGHIDEventTap
inline constexpr CCRNGStatus CC_SUCCES = 0;             // kCCSuccess
