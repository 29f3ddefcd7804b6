/*
 * A complete pattern-and-BER test in plain C over the public headers:
 *   ber_quickstart HOST [CHANNEL|all [GATE [TIMEOUT_MS]]]
 * sets PRBS pattern 3 on the channels, switches their transmitters and receivers on, sets
 * the BER gate (GATE x 25000 bits, default 4000; exchanges time out after TIMEOUT_MS,
 * default 10000), checks pattern lock and prints the
 * instant BER of each channel. Exits 0 when every channel locked, 1 when one did not,
 * 2 when the instrument cannot be reached or does not identify itself (something
 * listens but reports no board type), 3 when a call failed.
 * Try it against the simulator:  bertsim --error-ratio 1e-6 &  ber_quickstart 127.0.0.1
 *
 * The per-channel arrays are sized from the board's channel count (bertkit_board_info): a
 * board may have more channels than a fixed array would hold (24 on board type 5661).
 */
#include <bertkit/bertkit.h>
#include <bertkit/bertkit_ext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kReachable = 16 }; /* channels 0..15 can be set up and measured */

static int fail(const char* what) {
  fprintf(stderr, "%s failed: %s\n", what, bertkit_last_error(0));
  APIDisconnect(0);
  return 3;
}

int main(int argc, char** argv) {
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  const char* which = argc > 2 ? argv[2] : "all";
  const unsigned gate = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 10) : 4000;
  const int timeout_ms = argc > 4 ? atoi(argv[4]) : 10000;
  double* ber;
  int* counts;
  int channels, first, last, ch, all_locked = 1;
  struct bertkit_board_info info;
  char why[256];

  memset(&info, 0, sizeof info);
  info.struct_size = sizeof info;
  /* give up on an exchange after 10 s, not 100 s */
  if (timeout_ms <= 0 || bertkit_set_timeout(0, timeout_ms) != 1) {
    fprintf(stderr, "TIMEOUT_MS %s is not a positive number of milliseconds\n", argv[4]);
    return 3;
  }
  if (APIConnect(0, host) != 1) {
    fprintf(stderr, "cannot connect: %s\n", bertkit_last_error(0));
    return 2;
  }
  snprintf(why, sizeof why, "%s", bertkit_last_error(0)); /* the connect's own reason */
  /* A connection is not an instrument: the board must have answered its identity reads. */
  if (bertkit_identified(0) != 1) {
    fprintf(stderr, "%s did not identify itself: %s\n", host,
            why[0] ? why : "no board type was read");
    APIDisconnect(0);
    return 2;
  }
  if (bertkit_board_info(0, &info) != 1) return fail("reading the board information");
  channels = info.channel_count;
  printf("bertkit %s, board type %d, %d channels\n", bertkit_version(), info.board_type,
         channels);
  first = strcmp(which, "all") == 0 ? 0 : atoi(which);
  last = strcmp(which, "all") == 0 ? (channels < kReachable ? channels : kReachable) - 1 : first;
  if (first < 0 || last >= channels || last >= kReachable) {
    fprintf(stderr, "channel %s is not one of the board's 0 to %d\n", which,
            (channels < kReachable ? channels : kReachable) - 1);
    APIDisconnect(0);
    return 3;
  }
  ber = calloc((size_t)channels, sizeof *ber);
  counts = calloc((size_t)channels, sizeof *counts);
  if (ber == NULL || counts == NULL) return 3;

  for (ch = first; ch <= last; ++ch)
    if (APISetPRBSPattern(0, ch, 3, 0, 0, 0) != 1 || APITXEnable(0, ch, 1) != 1 ||
        APIRXEnable(0, ch, 1) != 1)
      return fail("setting up the channel");
  if (APISetBERCounter(0, gate) != 1) return fail("setting the gate");
  if (apiDoInstantBERDetailed(0, ber, counts) != 1) return fail("the instant BER");
  for (ch = first; ch <= last; ++ch) {
    const int locked = APIPRBSVerfication(0, ch) != 0;
    all_locked = all_locked && locked;
    if (locked)
      printf("channel %d: locked, BER %.3e\n", ch, ber[ch]);
    else
      printf("channel %d: not locked, no BER\n", ch);
  }
  free(ber);
  free(counts);
  APIDisconnect(0);
  return all_locked ? 0 : 1;
}
