/*
 * Turns the text of a bus description into ready nodes. Parsing first collects the node lines with
 * their settings, then builds each node through the factory registered for its kind, so a syntax
 * fault is found before any factory runs. One fault gives up the whole description: the result is
 * empty and error names the place. A kind has to be registered before a text using it is parsed.
 */
#include "sim/pcan/BusDescription.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace pcansim {
namespace {

std::mutex kindsMutex;

// A local static is created on first use, so kinds can be registered during the static
// initialisation of other files, whatever the order.
std::map<std::string, NodeFactory>& kinds() {
    static std::map<std::string, NodeFactory> registered;
    return registered;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string where(const std::string& fileName, int line) {
    return fileName + ":" + std::to_string(line) + ": ";
}

} // namespace

void registerNodeKind(const std::string& kind, NodeFactory factory) {
    std::lock_guard lock(kindsMutex);
    // Registering a kind again replaces its factory.
    kinds()[kind] = std::move(factory);
}

std::vector<std::shared_ptr<Node>> parseBusDescription(const std::string& text, const std::string& fileName,
                                                       std::string& error) {
    std::vector<NodeDescription> descriptions;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const auto gap = line.find_first_of(" \t");
        const std::string key = line.substr(0, gap);
        const std::string value = gap == std::string::npos ? "" : trim(line.substr(gap));
        if (key == "node") {
            std::istringstream fields(value);
            NodeDescription d;
            std::string id, extra;
            if (!(fields >> d.kind >> id) || (fields >> extra)) {
                error = where(fileName, lineNo) + "expected 'node <kind> <node id>'";
                return {};
            }
            size_t used = 0;
            try {
                // Base 0 accepts 0x10 as 16 and 010 as 8. used is the count of characters read, so
                // 12x gives 2, not 3, and is refused.
                d.id = std::stoi(id, &used, 0);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != id.size() || d.id < 1 || d.id > 127) {
                error = where(fileName, lineNo) + "node id '" + id + "' is not a number from 1 to 127";
                return {};
            }
            d.line = lineNo;
            descriptions.push_back(std::move(d));
        } else if (descriptions.empty()) {
            error = where(fileName, lineNo) + "setting '" + key + "' before the first 'node' line";
            return {};
        } else {
            descriptions.back().settings.push_back({key, value, lineNo});
        }
    }

    std::vector<std::shared_ptr<Node>> nodes;
    for (const auto& d : descriptions) {
        NodeFactory factory;
        {
            // The factory is copied out and runs after the lock is released, so it may itself
            // register kinds.
            std::lock_guard lock(kindsMutex);
            auto it = kinds().find(d.kind);
            if (it != kinds().end())
                factory = it->second;
        }
        if (!factory) {
            error = where(fileName, d.line) + "unknown node kind '" + d.kind + "'";
            return {};
        }
        std::string nodeError;
        auto node = factory(d, nodeError);
        if (!node) {
            // nodeError is expected to start with the line number, as only the file name is put
            // before it.
            error = fileName + ":" + nodeError;
            return {};
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<std::shared_ptr<Node>> readBusDescription(const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "bus description '" + path + "' cannot be read";
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parseBusDescription(text.str(), path, error);
}

} // namespace pcansim
