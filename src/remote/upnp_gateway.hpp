#pragma once
// The WAN connection service of an Internet Gateway Device, found in its description, and the SOAP
// text sent to it. Plain string search as routers' descriptions need it: no XML parser, so no
// entity expansion either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/url.hpp"

namespace kestrune {

struct UPnPGateway {
    Url controlURL;           // absolute
    std::string serviceType;  // checked by isValidServiceType

    // The first WAN IP or WAN PPP connection service of a description fetched from location.
    static std::optional<UPnPGateway> parse(std::string_view text, const Url& location);

    // Router text goes into a header and an XML attribute: only the standard service types pass.
    static bool isValidServiceType(std::string_view serviceType);
    static std::string soapAction(const std::string& serviceType, const std::string& action);
    static std::string soapBody(const std::string& serviceType, const std::string& action,
                                const std::string& arguments);
    static std::string addPortMappingArguments(std::uint16_t port, const std::string& internalClient,
                                               std::uint32_t lease);
    static std::string deletePortMappingArguments(std::uint16_t port);
};

// The trimmed text of the first <tag> (or prefixed :tag>) element; none when missing or blank.
std::optional<std::string> xmlValue(std::string_view tag, std::string_view text);

}  // namespace kestrune
