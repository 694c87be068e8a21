#pragma once

#include <map>
#include <memory>
#include <string>

namespace tw {

namespace dnssd {
class Registration;
}

// Keeps this computer's peer service registered on the local network for as
// long as it lives. Not for concurrent use: start and stop come from one owner.
class Advertiser {
public:
    // Registers the service; nullptr when the registration fails (the caller
    // then runs unadvertised). Each TXT value is cut to its first 250 bytes; an
    // entry the daemon cannot hold is left out.
    static std::unique_ptr<Advertiser> create(const std::string& name, int port,
                                              const std::map<std::string, std::string>& txt);
    // Withdraws the service when still registered.
    ~Advertiser();
    Advertiser(const Advertiser&) = delete;
    Advertiser& operator=(const Advertiser&) = delete;

    // Withdraws the service; afterwards the object holds nothing.
    void stop();

private:
    Advertiser();

    std::unique_ptr<dnssd::Registration> ref;
};

}  // namespace tw
