/*
 * A complete pattern-and-BER test in plain C over the public header:
 *   ber_quickstart HOST [CHANNEL [GATE]]
 * sets PRBS on one channel, switches its transmitter and receiver on, sets the BER gate,
 * checks pattern lock and prints the instant BER. Exits 0 when the channel locked.
 * Try it against the simulator:  bertsim --error-ratio 1e-6 &  ber_quickstart 127.0.0.1
 */
#include <bertkit/bertkit.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  const int channel = argc > 2 ? atoi(argv[2]) : 0;
  const unsigned gate = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 10) : 4000;
  double ber[16];
  int counts[16];
  int locked;

  if (APIConnect(0, host) != 1) {
    fprintf(stderr, "cannot connect to %s:6653\n", host);
    return 2;
  }
  printf("board type %d\n", APIReadBoardID(0));
  if (APISetPRBSPattern(0, channel, 3, 0, 0, 0) != 1 || APITXEnable(0, channel, 1) != 1 ||
      APIRXEnable(0, channel, 1) != 1 || APISetBERCounter(0, gate) != 1) {
    fprintf(stderr, "cannot set up channel %d\n", channel);
    APIDisconnect(0);
    return 3;
  }
  locked = APIPRBSVerfication(0, channel);
  if (apiDoInstantBERDetailed(0, ber, counts) != 1) {
    fprintf(stderr, "instant BER failed\n");
    APIDisconnect(0);
    return 3;
  }
  printf("channel %d: %s, BER %.3e\n", channel, locked ? "locked" : "not locked", ber[channel]);
  APIDisconnect(0);
  return locked ? 0 : 1;
}
