// The settings record a solve run starts from: every field at its option's
// default. A record made without options (AdmmSettings()) holds the built-in
// defaults instead, which differ for nine options (iteration limit 100000
// against 1000, print gap 1 against 1000, ...) and which no solve run sees.
#pragma once

#include "util/AdmmSettings.h"
#include "util/OptionTable.h"

namespace zq::support {

inline AdmmSettings productSettings() {
    defineAdmmOptions();
    return AdmmSettings::fromGlobalOptions();
}

}  // namespace zq::support
