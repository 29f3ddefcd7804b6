// Exports: patterns and error insertion.
#include <string>

#include "api/device_table.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int APISetPRBSPattern(unsigned char index, int channel, int pattern, int option1,
                                  int polarity, int option2) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.SetPRBSPattern(channel, pattern, option1, polarity, option2);
  });
}

BERTKIT_API int APISetTxUserPattern(unsigned char index, int channel, uint64_t pattern) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SetTxUserPattern(channel, pattern); });
}

BERTKIT_API int APIGetTxUserPattern(unsigned char index, int channel, uint64_t* pattern) {
  if (pattern == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.GetTxUserPattern(channel, pattern); });
}

BERTKIT_API int APISetTxUserPattern61M(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2) {
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.SetTxUserPattern61M(channel, word1, word2); });
}

BERTKIT_API int APISetTxUserPatternPAM(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2, uint32_t word3) {
  return dispatch(
      index, 0, [&](DODodi_VAZ& d) { return d.SetTxUserPatternPAM(channel, word1, word2, word3); });
}

BERTKIT_API int APISetTxUserPatternSundra(unsigned char index, int channel, uint64_t word1,
                                          uint64_t word2, void* /*reserved*/, int tail) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.SetTxUserPatternSundra(channel, word1, word2, tail);
  });
}

BERTKIT_API bool APISetPAM4UserDefinedPattern(unsigned char index, int channel, const char* text,
                                              int form) {
  if (text == nullptr) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    const std::string copy(text);
    return d.SetPAM4UserDefinedPattern(channel, copy, form);
  });
}

BERTKIT_API int APIFPGA_Pattern_Data(unsigned char index, int target, int write, uint64_t* data) {
  if (data == nullptr) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.FPGA_Pattern_Data(target, write, data); });
}

BERTKIT_API int APIFPGA_Read_PatternLength(unsigned char index, int target, uint16_t* length) {
  if (length == nullptr) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.FPGA_Read_PatternLength(target, length); });
}

BERTKIT_API int APIFPGA_Write_PatternLength(unsigned char index, int target, int length) {
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.FPGA_Write_PatternLength(target, length); });
}

BERTKIT_API int APIErrorInsertion(unsigned char index, int channel, int value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ErrorInsertion(channel, value); });
}

// One entry point under both names.
BERTKIT_API int APIErrorInserationMode(unsigned char index, int channel, int value)
    __attribute__((alias("APIErrorInsertion")));

BERTKIT_API int APIErrorInsertionSundrae(unsigned char index, int target, int lowBit, int midField,
                                         int highField, int preset) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.ErrorInsertionSundrae(target, lowBit, midField, highField, preset);
  });
}

BERTKIT_API int APITXEnable(unsigned char index, int channel, int on) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.TXEnable(channel, on); });
}

BERTKIT_API int APIRXEnable(unsigned char index, int channel, int on) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.RXEnable(channel, on); });
}

BERTKIT_API int APITXReset(unsigned char index, int group) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.TXReset(group); });
}

BERTKIT_API int APIEnableInternalLoopbcak(unsigned char index, int on) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.EnableInternalLoopbcak(on); });
}

BERTKIT_API bool APIQuickSettings(int index, int value1, int value2, int value3, int value4,
                                  int value5, int value6, int value7, int value8, int value9,
                                  int value10, int value11, int value12, int value13, int value14,
                                  int value15) {
  const int values[15] = {value1, value2,  value3,  value4,  value5,  value6,  value7, value8,
                          value9, value10, value11, value12, value13, value14, value15};
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.QuickSettings(values); });
}

}  // extern "C"
