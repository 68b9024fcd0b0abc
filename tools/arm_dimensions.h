#pragma once

// The one table of the arm models' dimensions (metres, display frame: Y up, robot X along X).
// The generator builds the three GLB files from it; tests pose the arm with it.

#include <array>

namespace arm_model {

struct Vec3 {
    double x, y, z;
};

// A solid of a link, in its joint's frame. Cylinders are built along `axis` (0 X, 1 Y, 2 Z).
struct Part {
    enum Shape { box, cylinder } shape;
    Vec3 centre;
    Vec3 size;  // box: width, height, depth; cylinder: radius, length, unused
    int axis;
    unsigned colour;
};

struct Link {
    const char* name;
    Vec3 offset;  // from the parent joint's origin; every rest rotation is the identity
    std::array<Part, 3> parts;
    int partCount;
};

constexpr unsigned kBody = 0x94A3B8;
constexpr unsigned kJoint = 0x4C566A;
constexpr unsigned kAccent = 0x38BDF8;
constexpr unsigned kGripper = 0x2E3440;

// base_link, then joint1 .. joint6 nested in a chain.
constexpr std::array<Link, 7> kChain{{
    {"base_link", {0, 0, 0}, {{{Part::cylinder, {0, 0.025, 0}, {0.075, 0.05, 0}, 1, kJoint}}}, 1},
    {"joint1", {0, 0.05, 0},
     {{{Part::cylinder, {0, 0.035, 0}, {0.055, 0.07, 0}, 1, kBody},
       {Part::cylinder, {0, 0.08, 0}, {0.045, 0.08, 0}, 2, kJoint}}},
     2},
    {"joint2", {0, 0.08, 0},
     {{{Part::box, {0, 0.125, 0}, {0.05, 0.25, 0.05}, 1, kBody},
       {Part::cylinder, {0, 0.25, 0}, {0.04, 0.07, 0}, 2, kJoint}}},
     2},
    {"joint3", {0, 0.25, 0}, {{{Part::cylinder, {0, 0.04, 0}, {0.03, 0.08, 0}, 1, kBody}}}, 1},
    {"joint4", {0, 0.08, 0},
     {{{Part::cylinder, {0, 0.08, 0}, {0.025, 0.16, 0}, 1, kBody},
       {Part::cylinder, {0, 0.16, 0}, {0.03, 0.055, 0}, 2, kJoint}}},
     2},
    {"joint5", {0, 0.16, 0}, {{{Part::box, {0.025, 0, 0}, {0.05, 0.04, 0.04}, 0, kBody}}}, 1},
    {"joint6", {0.05, 0, 0}, {{{Part::cylinder, {0.005, 0, 0}, {0.026, 0.01, 0}, 0, kAccent}}}, 1},
}};

// The tool point in joint6's frame: the fingertip between the closed jaws.
constexpr Vec3 kToolPoint{0.03756246, 0.02827643, 0};

struct Gripper {
    const char* file;
    Part body;
    Vec3 jawSize;
    double jawGap;  // closed: each jaw's inner face this far from the tool axis
};

constexpr std::array<Gripper, 2> kGrippers{{
    {"arm_T3.glb", {Part::box, {0.012, 0.02, 0}, {0.024, 0.05, 0.06}, 0, kGripper}, {0.018, 0.014, 0.005}, 0.001},
    {"arm_T3S.glb", {Part::box, {0.012, 0.022, 0}, {0.024, 0.04, 0.045}, 0, kGripper}, {0.018, 0.012, 0.004}, 0.001},
}};

}  // namespace arm_model
