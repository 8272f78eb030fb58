// Drops everything the library writes to its log while alive, for tests whose
// solves would otherwise fill the console.
#pragma once

#include <string_view>
#include <utility>

#include "util/Log.h"

namespace zq::support {

class QuietLog {
public:
    QuietLog() { previous_ = util::setLogSink([](util::LogLevel, std::string_view) {}); }
    ~QuietLog() { util::setLogSink(std::move(previous_)); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    util::LogSink previous_;
};

}  // namespace zq::support
