#pragma once

#include <map>
#include <string>
#include <utility>

#include "model/FoundComputers.h"

namespace tw::test {

// A service seen by a browse, at 10.0.0.7:52611 unless told otherwise.
inline BonjourService service(const std::string& instance, std::map<std::string, std::string> txt,
                              const std::string& address = "10.0.0.7") {
    return BonjourService{.instance = instance,
                          .host = instance + ".local.",
                          .address = address,
                          .port = 52611,
                          .txt = std::move(txt)};
}

// A computer found there.
inline FoundComputer computer(const std::string& id16, const std::string& name) {
    return FoundComputer{.id16 = id16, .name = name, .host = "10.0.0.7", .port = 52611};
}

}  // namespace tw::test
