// Instrument addresses read strictly, as a parser: nothing here is ever connected to.
#include <gtest/gtest.h>

#include "host_address.h"

using bkcli::classify_host;
using bkcli::HostText;

// The kind and the full message are both compared, so rewording a reason in classify_host fails
// here as surely as a wrong classification. Accepted addresses and names must come back with an
// empty reason.
TEST(HostAddress, StrictDottedQuadsAndHostNames) {
  struct Case {
    const char* text;
    HostText::Kind kind;
    const char* reason;  // for Invalid
  };
  // Several inputs break more than one rule, and the expected message fixes which check wins. The
  // trailing dot of '1.2.3.4.' leaves an empty fifth part, yet the count is reported; '1..3.4' has
  // exactly four parts, so there the empty one is reported. Having digits does not make a text an
  // address: '1e100.net' stays a name, while the all-digit '2130706433' is refused as a single
  // number.
  const Case cases[] = {
      {"127.0.0.1", HostText::Address, ""},
      {"192.168.1.200", HostText::Address, ""},
      {"0.0.0.0", HostText::Address, ""},
      {"255.255.255.255", HostText::Address, ""},
      {"localhost", HostText::Name, ""},
      {"bert-01.lab.example", HostText::Name, ""},
      {"1e100.net", HostText::Name, ""},
      {"instrument.", HostText::Name, ""},
      // The legacy forms a lenient parser turns into another address.
      {"1.2.3", HostText::Invalid, "'1.2.3' has 3 numbers, not four"},
      {"127.42.1", HostText::Invalid, "'127.42.1' has 3 numbers, not four"},
      {"2130706433", HostText::Invalid, "'2130706433' has 1 number, not four"},
      {"127.42.0.010", HostText::Invalid,
       "'127.42.0.010' has a number with a leading zero (010), which some programs read as octal"},
      {"0x7f2a0001", HostText::Invalid, "'0x7f2a0001' is a hexadecimal address form; write it as a dotted quad"},
      {"0x7f.0.0.1", HostText::Invalid, "'0x7f.0.0.1' is a hexadecimal address form; write it as a dotted quad"},
      {"1.2.3.256", HostText::Invalid, "'1.2.3.256' has a number above 255 (256)"},
      {"1.2.3.1000", HostText::Invalid, "'1.2.3.1000' has a number above 255 (1000)"},
      {"1.2.3.4.", HostText::Invalid, "'1.2.3.4.' has 5 numbers, not four"},
      {"1..3.4", HostText::Invalid, "'1..3.4' has an empty number"},
      {"", HostText::Invalid, "the address is empty"},
      {"127.0.0.1 ", HostText::Invalid, "'127.0.0.1 ' is neither a dotted IPv4 address nor a host name"},
      {"-bert", HostText::Invalid, "'-bert' is neither a dotted IPv4 address nor a host name"},
      {"a..b", HostText::Invalid, "'a..b' is neither a dotted IPv4 address nor a host name"},
      {"bert_1", HostText::Invalid, "'bert_1' is neither a dotted IPv4 address nor a host name"},
      {"::1", HostText::Invalid, "'::1' is neither a dotted IPv4 address nor a host name"},
  };
  for (const auto& c : cases) {
    const HostText h = classify_host(c.text);
    // The input text is printed on a mismatch because the loop gives no other hint of which row
    // failed.
    EXPECT_EQ(h.kind, c.kind) << c.text;
    EXPECT_EQ(h.reason, c.reason) << c.text;
  }
}
