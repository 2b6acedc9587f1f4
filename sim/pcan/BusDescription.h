#pragma once
// The bus description file: which simulated nodes sit on the bus, read by the stand-in adapter
// libraries when the first channel opens, from the file named by LX_PCAN_BUS.
//
//   # comment lines and blank lines are skipped
//   node <kind> <node id>        starts a node; the lines up to the next "node" belong to it
//   <setting> <value ...>        a setting of that node, meaning given by its kind
//
// Kinds register a factory under their name; "sdo" (SdoServerNode.h) is built in.
#include "sim/pcan/SimBus.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pcansim {

inline constexpr const char* kBusDescriptionSetting = "LX_PCAN_BUS";

struct NodeSetting {
    std::string key;
    std::string value; // rest of the line, blanks around it removed
    int line = 0;
};

struct NodeDescription {
    std::string kind;
    int id = 0;
    int line = 0;
    std::vector<NodeSetting> settings;
};

// Builds a node from its description; on bad settings returns null and sets error.
using NodeFactory = std::function<std::shared_ptr<Node>(const NodeDescription&, std::string& error)>;

void registerNodeKind(const std::string& kind, NodeFactory factory);

// Parses text and builds its nodes; error names the file, line and fault ("" on success).
std::vector<std::shared_ptr<Node>> parseBusDescription(const std::string& text, const std::string& fileName,
                                                       std::string& error);
std::vector<std::shared_ptr<Node>> readBusDescription(const std::string& path, std::string& error);

} // namespace pcansim
