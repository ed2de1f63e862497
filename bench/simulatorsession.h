#pragma once

// A Tarvex client validated against the robot simulator in this process on
// loopback, for the benchmarks that time requests through both.

#include "inprocesssimulator.h"
#include "tarvex.h"

#include <QString>

#include <memory>

namespace loopback {

struct SimulatorSession {
    std::unique_ptr<robotlink::test::InProcessSimulator> simulator;
    robotsim::RobotServer *server = nullptr;
    Tarvex client;

    // Starts the simulator and validates the client; false, with the reason, when it cannot.
    bool start(bool secured, QString *why)
    {
        robotsim::ServerSettings settings = robotlink::test::simulatorSettings();
        settings.robotSecured = secured;
        settings.robotPassword = "bench";
        using robotlink::test::InProcessSimulator;
        simulator = std::make_unique<InProcessSimulator>(settings, InProcessSimulator::Log::Dropped);
        if (!simulator->started()) {
            *why = simulator->why();
            return false;
        }
        server = simulator->server();
        return robotlink::test::validate(client, *simulator, why);
    }
};

} // namespace loopback
