/*
 * Keeps commands in a map ordered by name, so names() returns them sorted, and turns registration
 * mistakes into exceptions.
 */
#include "bridge/command_table.h"

#include <stdexcept>

namespace quorvel::bridge {

void CommandTable::add(Command command) {
  // Copied first, because the command is moved from below and the error message still needs the
  // name.
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const Command* CommandTable::find(const std::string& name) const {
  auto found = commands_.find(name);
  // Points into the map, whose entries do not move when others are added.
  return found == commands_.end() ? nullptr : &found->second;
}

void CommandTable::setLane(const std::string& name, Lane lane) {
  auto found = commands_.find(name);
  if (found == commands_.end()) throw std::logic_error("no command to put on a queue: " + name);
  found->second.lane = lane;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> result;
  for (const auto& entry : commands_) result.push_back(entry.first);
  return result;
}

}  // namespace quorvel::bridge
