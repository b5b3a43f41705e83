#pragma once
// The render's state by name only: what the module list and the routes hold.

namespace sorvani::render {
class RenderState;
}
