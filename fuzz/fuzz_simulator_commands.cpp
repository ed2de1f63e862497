// The simulator's command parser and executor over arbitrary chunk sequences
// of one connection: every complete command is carried out on the robot model.

#include "fuzzinput.h"

#include "commandexecutor.h"
#include "commandparser.h"
#include "robotmodel.h"

using robotlink::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    robotsim::RobotModel model;
    robotsim::CommandExecutor executor(model);
    robotsim::CommandParser parser;
    while (!in.atEnd()) {
        robotsim::CommandParser::Result result;
        parser.feed(in.chunk(), result);
        if (parser.pendingBytes() > robotsim::CommandParser::MaxPendingBytes)
            __builtin_trap();
        for (const QByteArray &body : result.bodies) {
            (void)robotsim::splitFields(body);
            (void)executor.execute(body);
        }
        // A running script goes one command a step.
        for (int step = 0; step < 8 && executor.scriptRunning(); ++step)
            (void)executor.stepScript();
    }
    return 0;
}
