#include "command/command_flow.h"

int main(int argc, char* argv[])
{
    return run_command(argc > 0 ? argv[0] : nullptr);
}
