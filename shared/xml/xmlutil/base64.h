// Base64 text of byte strings (the alphabet and pad of RFC 4648, section 4,
// without line breaks), so that values that are not plain text can travel in
// XML attributes and text. No state, no locks.
#pragma once

#include <string>

// "A".."Z", "a".."z", "0".."9", "+", "/": a digit's value is its position;
// position 64 is the pad "=".
extern const char* const _cpBase64Encoding;

// The base functions take the output's capacity in iOutLength and give back
// the number of characters or bytes written, without the terminating zero
// they add. 0 on success, -1 on failure.
//
// Encoding fails when iLength exceeds the capacity or the capacity is short
// of the text's length plus 5 (the output is then cut, never overrun).
int Base64Encode(const char* pInput, int iLength, char* pOutput, int& iOutLength);
// Decoding fails when iLength exceeds the capacity or the text holds a
// character outside the alphabet and pad; nothing is written then. Groups
// that end in pads or are cut short by the end give one or two bytes.
int Base64Decode(const char* pInput, int iLength, char* pOutput, int& iOutLength);

// The conversions size their own buffers (but the last), and give false
// where the base function fails, leaving their output as it was.
bool ConvertStringToBase64(std::string& str);
bool ConvertBinaryToBase64(const char* pBytes, int iLength, std::string& str);
// The decoded text up to its first zero byte.
bool ConvertBase64ToString(std::string& str);
// Into pOutput of capacity iLength, which is first cleared; iLength becomes
// the number of bytes. A text longer than the capacity gives false.
bool ConvertBase64ToBinary(std::string strText, char* pOutput, int& iLength);
