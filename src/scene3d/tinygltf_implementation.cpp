// tinygltf's parser compiled into the renderer rather than linked from its shared library: a
// start then loads neither it nor stb, and the parser's code is only paged in when a model is
// read. The image options are the target's (the arm models carry no textures).
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
