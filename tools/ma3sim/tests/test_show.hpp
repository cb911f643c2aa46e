#pragma once
// A small show for the stand-in's tests: two fixture types, six fixtures,
// two groups, two preset pools, two macros, two sequences and three executors.
#include <string_view>

namespace ma3sim::testshow {

inline constexpr std::string_view kShow = R"({
  "name": "Test Show",
  "fixtureTypes": [
    {"no": 1, "name": "Dimmer", "modes": [{"name": "Mode 0", "attributes": ["Dimmer"]}]},
    {"no": 2, "name": "Spot", "modes": [{"name": "Standard", "attributes": ["Dimmer", "Pan", "Tilt"]}]}
  ],
  "stages": [
    {"no": 1, "name": "Stage 1", "fixtures": [
      {"fid": 1, "cid": 1, "name": "Dim 1", "type": "Dimmer", "mode": "Mode 0", "patch": "1.001"},
      {"fid": 2, "cid": 2, "name": "Dim 2", "type": "Dimmer", "mode": "Mode 0", "patch": "1.002"},
      {"fid": 3, "cid": 3, "name": "Dim 3", "type": "Dimmer", "mode": "Mode 0", "patch": "1.003"},
      {"fid": 4, "cid": 4, "name": "Dim 4", "type": "Dimmer", "mode": "Mode 0", "patch": "1.004"}
    ]},
    {"no": 2, "name": "Truss", "fixtures": [
      {"fid": 11, "name": "Spot 1", "type": "Spot", "mode": "Standard", "patch": "2.001"},
      {"fid": 12, "name": "Spot 2", "type": "Spot", "mode": "Standard", "patch": "2.017"}
    ]}
  ],
  "groups": [
    {"no": 1, "name": "Dimmers", "fixtures": [1, 2, 3, 4]},
    {"no": 2, "name": "Spots", "fixtures": [12, 11]}
  ],
  "presetPools": [
    {"no": 1, "name": "Dimmer", "presets": [{"no": 1, "name": "Full", "values": {"Dimmer": 100}}]},
    {"no": 2, "name": "Position", "presets": [{"no": 1, "name": "Center", "values": {"Pan": 0, "Tilt": 10}}]}
  ],
  "macros": [
    {"no": 1, "name": "One", "lines": [{"command": "Fixture 1"}, {"command": "At 25", "wait": 1}]},
    {"no": 2, "name": "Two", "lines": []}
  ],
  "sequences": [
    {"no": 1, "name": "Main", "cues": [
      {"no": 1, "name": "First", "fade": 2, "values": {"1": {"Dimmer": 100}}},
      {"no": 2, "name": "Second"},
      {"no": 2.5, "name": "Follow On", "trigType": "Follow"},
      {"no": 3, "name": "Third", "command": "Go+ Executor 202"}
    ]},
    {"no": 2, "name": "Other", "cues": [{"no": 1, "name": "A"}, {"no": 2, "name": "B"}]}
  ],
  "executors": [
    {"page": 1, "no": 201, "sequence": 1},
    {"page": 1, "no": 202, "sequence": 2, "fader": 80},
    {"page": 2, "no": 1, "sequence": 2}
  ],
  "selectedSequence": 1
})";

}  // namespace ma3sim::testshow
