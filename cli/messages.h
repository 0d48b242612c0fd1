// The client protocol's generated messages under the names the client uses.
#pragma once

#include "messages.pb.h"

namespace zun::cli {

using CLI_CLIRequest = zun::client::cli::messages::CLIRequest;
using CLI_CLIResponse = zun::client::cli::messages::CLIResponse;
// Open enumeration: a request's type may hold any number, not only the six
// named cases (`isNamedRequestType` tells them apart).
using CLI_RequestType = zun::client::cli::messages::RequestType;

inline constexpr CLI_RequestType legacyStatus =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_STATUS;
inline constexpr CLI_RequestType legacyGetIdentity =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_GET_IDENTITY;
inline constexpr CLI_RequestType legacyGetIdentities =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_GET_IDENTITIES;
inline constexpr CLI_RequestType legacyGetActiveIdentity =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_GET_ACTIVE_IDENTITY;
inline constexpr CLI_RequestType legacySetActiveIdentity =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_SET_ACTIVE_IDENTITY;
inline constexpr CLI_RequestType legacyInvalidateSession =
    zun::client::cli::messages::REQUEST_TYPE_LEGACY_INVALIDATE_SESSION;

// True for the six named cases; any other number is an unrecognized case
// that still round-trips through encoding unchanged.
inline bool isNamedRequestType(int number) {
  return zun::client::cli::messages::RequestType_IsValid(number);
}

}  // namespace zun::cli
