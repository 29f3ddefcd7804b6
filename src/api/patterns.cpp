// Exports: patterns and error insertion.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// polarity sits between option1 and option2, and these are all plain ints. A caller who groups the
// two options together gets no compiler warning, only wrong settings.
BERTKIT_API int APISetPRBSPattern(unsigned char index, int channel, int pattern, int option1,
                                  int polarity, int option2) {
  return forward<&DODodi_VAZ::SetPRBSPattern>(index, channel, pattern, option1, polarity, option2);
}

BERTKIT_API int APISetTxUserPattern(unsigned char index, int channel, uint64_t pattern) {
  return forward<&DODodi_VAZ::SetTxUserPattern>(index, channel, pattern);
}

BERTKIT_API int APIGetTxUserPattern(unsigned char index, int channel, uint64_t* pattern) {
  return forward<&DODodi_VAZ::GetTxUserPattern>(index, channel, need(pattern));
}

// Carries 128 bits as two 64-bit words, passed on in the order given.
BERTKIT_API int APISetTxUserPattern61M(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2) {
  return forward<&DODodi_VAZ::SetTxUserPattern61M>(index, channel, word1, word2);
}

// Carries up to 160 bits: two 64-bit words and a 32-bit one. A wider third value is cut to its low
// 32 bits at the call.
BERTKIT_API int APISetTxUserPatternPAM(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2, uint32_t word3) {
  return forward<&DODodi_VAZ::SetTxUserPatternPAM>(index, channel, word1, word2, word3);
}

// The fifth argument is unnamed and never read, so any pointer, null included, has no effect. It
// still has to stay in the signature, because removing it would shift tail for callers built
// against the present layout.
BERTKIT_API int APISetTxUserPatternSundra(unsigned char index, int channel, uint64_t word1,
                                          uint64_t word2, void* /*reserved*/, int tail) {
  return forward<&DODodi_VAZ::SetTxUserPatternSundra>(index, channel, word1, word2, tail);
}

// The text goes through need_text(), not the need() used for other pointers. The bool result
// leaves no room for an error code.
BERTKIT_API bool APISetPAM4UserDefinedPattern(unsigned char index, int channel, const char* text,
                                              int form) {
  return forward<&DODodi_VAZ::SetPAM4UserDefinedPattern>(index, channel, need_text(text), form);
}

// data is used for both directions, chosen by write, and no word count is passed with it.
BERTKIT_API int APIFPGA_Pattern_Data(unsigned char index, int target, int write, uint64_t* data) {
  return forward<&DODodi_VAZ::FPGA_Pattern_Data>(index, target, write, need(data));
}

// The length is delivered as a uint16_t, so 65535 is the largest that can be reported. The write
// export takes an int and passes it on unchecked.
BERTKIT_API int APIFPGA_Read_PatternLength(unsigned char index, int target, uint16_t* length) {
  return forward<&DODodi_VAZ::FPGA_Read_PatternLength>(index, target, need(length));
}

BERTKIT_API int APIFPGA_Write_PatternLength(unsigned char index, int target, int length) {
  return forward<&DODodi_VAZ::FPGA_Write_PatternLength>(index, target, length);
}

// The alias below binds to this symbol by its plain name, which works because of C linkage and
// because the definition is in the same source file. Renaming or moving this function breaks the
// alias, and both signatures must stay equal.
BERTKIT_API int APIErrorInsertion(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::ErrorInsertion>(index, channel, value);
}

// One entry point under both names.
BERTKIT_API int APIErrorInserationMode(unsigned char index, int channel, int value)
    __attribute__((alias("APIErrorInsertion")));

BERTKIT_API int APIErrorInsertionSundrae(unsigned char index, int target, int lowBit, int midField,
                                         int highField, int preset) {
  return forward<&DODodi_VAZ::ErrorInsertionSundrae>(index, target, lowBit, midField, highField,
                                                     preset);
}

BERTKIT_API int APITXEnable(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::TXEnable>(index, channel, on);
}

BERTKIT_API int APIRXEnable(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::RXEnable>(index, channel, on);
}

BERTKIT_API int APITXReset(unsigned char index, int group) {
  return forward<&DODodi_VAZ::TXReset>(index, group);
}

BERTKIT_API int APIEnableInternalLoopbcak(unsigned char index, int on) {
  return forward<&DODodi_VAZ::EnableInternalLoopbcak>(index, on);
}

// The values are gathered in order, value1 at element 0 and value15 at element 14. The array size
// is fixed, so leaving one out of the list would compile and set the last element to 0. The array
// lives on this stack frame, so the member must not keep a pointer to it after returning.
BERTKIT_API bool APIQuickSettings(int index, int value1, int value2, int value3, int value4,
                                  int value5, int value6, int value7, int value8, int value9,
                                  int value10, int value11, int value12, int value13, int value14,
                                  int value15) {
  const int values[15] = {value1, value2,  value3,  value4,  value5,  value6,  value7, value8,
                          value9, value10, value11, value12, value13, value14, value15};
  return forward<&DODodi_VAZ::QuickSettings>(index, values);
}

}  // extern "C"
