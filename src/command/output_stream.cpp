#include "command/output_stream.h"

#include "command/standard_streams.h"

void write_flushed(output_stream& output, std::string_view text)
{
    // Once a write has failed the results are lost anyway, and another
    // wait for a reader that has stopped would only hold the run.
    if (output.first_error == 0)
        output.first_error = write_whole(output.file, text);
}
