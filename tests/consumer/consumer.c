/* A host program built against the installed library. */
#include <bertkit/bertkit.h>
#include <stdio.h>

int main(void) {
  /* Entry 40 does not exist: refused without any traffic. */
  if (APIReadBoardID(40) != 0) return 1;
  printf("bertkit %.0f\n", APIGetAPIRev());
  return APIGetAPIRev() == 7301.0 ? 0 : 1;
}
