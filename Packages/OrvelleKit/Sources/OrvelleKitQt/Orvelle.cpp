/*
 * Launch-parameter reads are passed on to LaunchParametersStore, start and stop have empty bodies,
 * and both routes to the user-interface object lead to one instance made on first use.
 */
#include "OrvelleKitQt/Orvelle.h"

#include "OrvelleKitQt/LaunchParametersStore.h"

namespace OrvelleKit {

OrvelleUI& OrvelleUI::shared() {
    // Never destroyed: it lives for the rest of the process once made.
    static OrvelleUI* const instance = new OrvelleUI();
    return *instance;
}

void Orvelle::start([[maybe_unused]] const std::string& host, [[maybe_unused]] std::uint16_t port) {}

void Orvelle::stop() {}

OrvelleUI& Orvelle::ui() { return OrvelleUI::shared(); }

std::optional<std::string> Orvelle::launchParameter(const std::string& key) { return LaunchParametersStore::value(key); }

std::map<std::string, std::string> Orvelle::launchParameters() {
    std::map<std::string, std::string> parameters = LaunchParametersStore::all();
    // The erase works on this function's own copy, so launchParameter still finds the reserved key
    // afterwards.
    parameters.erase(appearanceParameterKey);
    return parameters;
}

}  // namespace OrvelleKit
