// Helpers of the server core's tests: a recorder of the main window's
// services, unique temporary folders, free loopback ports and connection
// pairs.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sequence.h"
#include "platform/tcp.h"
#include "server/threads/core_services.h"
#include "tests/support/fake_core.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace servertest {

using testsupport::FakeCore;
using testsupport::FreePort;
using testsupport::ReadFile;
using testsupport::TempDir;
using ConnPair = testsupport::SocketPair;
inline ConnPair MakePair() { return ConnPair(); }

}  // namespace servertest
