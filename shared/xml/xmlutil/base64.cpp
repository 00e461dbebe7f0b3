#include "shared/xml/xmlutil/base64.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kPad = 64;

// The table's position of every byte, -1 for those outside it; made by the
// compiler, so that a lookup is a plain load.
struct DigitValues {
  signed char value[256];
};

constexpr DigitValues MakeDigitValues() {
  DigitValues d{};
  for (signed char& v : d.value) v = -1;
  for (int i = 0; i <= kPad; ++i)
    d.value[static_cast<unsigned char>(kDigits[i])] = static_cast<signed char>(i);
  return d;
}

constexpr DigitValues kDigitValues = MakeDigitValues();

inline int ValueOf(char c) { return kDigitValues.value[static_cast<unsigned char>(c)]; }

}  // namespace

const char* const _cpBase64Encoding = kDigits;

namespace {

// The capacity Base64Encode needs for n bytes: the text, and room that its
// check after every group asks for.
long long EncodeCapacity(long long n) { return (n + 2) / 3 * 4 + 5; }

bool EncodeInto(const char* pBytes, size_t n, std::string& str) {
  if (n > static_cast<size_t>(INT_MAX) || EncodeCapacity(static_cast<long long>(n)) > INT_MAX)
    return false;
  int length = static_cast<int>(EncodeCapacity(static_cast<long long>(n)));
  std::vector<char> text(static_cast<size_t>(length), '\0');
  if (Base64Encode(pBytes, static_cast<int>(n), text.data(), length) != 0) return false;
  str.assign(text.data(), static_cast<size_t>(length));
  return true;
}

}  // namespace

int Base64Encode(const char* pInput, int iLength, char* pOutput, int& iOutLength) {
  const int capacity = iOutLength;
  if (iLength < 0 || iLength > capacity) return -1;
  if (iLength == 0) {
    if (capacity > 0) pOutput[0] = '\0';
    iOutLength = 0;
    return 0;
  }
  if (capacity < 5) return -1;  // not even the first group and its zero
  const char* digit = kDigits;
  int at = 0;
  for (int i = 0; i < iLength; i += 3) {
    const unsigned b0 = static_cast<unsigned char>(pInput[i]);
    const unsigned b1 = i + 1 < iLength ? static_cast<unsigned char>(pInput[i + 1]) : 0;
    const unsigned b2 = i + 2 < iLength ? static_cast<unsigned char>(pInput[i + 2]) : 0;
    pOutput[at] = digit[b0 >> 2];
    pOutput[at + 1] = digit[((b0 & 0x3) << 4) | (b1 >> 4)];
    pOutput[at + 2] = i + 1 < iLength ? digit[((b1 & 0xF) << 2) | (b2 >> 6)] : digit[kPad];
    pOutput[at + 3] = i + 2 < iLength ? digit[b2 & 0x3F] : digit[kPad];
    // Every group needs nine places from its start; the previous group's
    // check left room for this one and its zero.
    const bool room = at + 9 <= capacity;
    at += 4;
    if (!room) {
      pOutput[at] = '\0';
      return -1;
    }
  }
  pOutput[at] = '\0';
  iOutLength = at;
  return 0;
}

int Base64Decode(const char* pInput, int iLength, char* pOutput, int& iOutLength) {
  const int capacity = iOutLength;
  if (iLength < 0 || iLength > capacity) return -1;
  for (int i = 0; i < iLength; ++i)
    if (ValueOf(pInput[i]) < 0) return -1;
  // A text of n >= 1 characters never gives more than n - 1 bytes, so the
  // bytes and the zero stay within the capacity.
  int at = 0;
  for (int i = 0; i < iLength; i += 4) {
    const int inGroup = iLength - i < 4 ? iLength - i : 4;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < inGroup; ++k) v[k] = ValueOf(pInput[i + k]);
    int significant = 4;
    if (inGroup < 4 || v[3] == kPad) {
      significant = inGroup;
      while (significant > 0 && v[significant - 1] == kPad) --significant;
    }
    for (int& d : v)
      if (d == kPad) d = 0;  // a pad among the significant digits counts as 0
    if (significant >= 2) pOutput[at++] = static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (significant >= 3) pOutput[at++] = static_cast<char>(((v[1] & 0xF) << 4) | (v[2] >> 2));
    if (significant >= 4) pOutput[at++] = static_cast<char>(((v[2] & 0x3) << 6) | v[3]);
  }
  if (capacity > 0) pOutput[at] = '\0';
  iOutLength = at;
  return 0;
}

bool ConvertStringToBase64(std::string& str) { return EncodeInto(str.data(), str.size(), str); }

bool ConvertBinaryToBase64(const char* pBytes, int iLength, std::string& str) {
  if (iLength < 0) return false;
  return EncodeInto(pBytes, static_cast<size_t>(iLength), str);
}

bool ConvertBase64ToString(std::string& str) {
  if (str.size() > static_cast<size_t>(INT_MAX)) return false;
  int length = static_cast<int>(str.size());
  std::vector<char> bytes(str.size() + 1, '\0');
  if (Base64Decode(str.data(), length, bytes.data(), length) != 0) return false;
  str.assign(bytes.data(), strnlen(bytes.data(), static_cast<size_t>(length)));
  return true;
}

bool ConvertBase64ToBinary(std::string strText, char* pOutput, int& iLength) {
  if (iLength > 0) memset(pOutput, 0, static_cast<size_t>(iLength));
  if (strText.size() > static_cast<size_t>(INT_MAX)) return false;
  int length = iLength;
  if (Base64Decode(strText.data(), static_cast<int>(strText.size()), pOutput, length) != 0)
    return false;
  iLength = length;
  return true;
}
