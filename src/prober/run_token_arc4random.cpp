#include "prober/run_token.h"

#include <stdlib.h>

// The BSDs' and macOS's own generator: it never fails and never waits.
run_token read_run_token()
{
    run_token token{};
    arc4random_buf(token.data(), token.size());
    return token;
}
