// A drawn frame for picking without drawing: a view built as the renderer
// completes one, and a model draw list of every unit's model, with each model
// an upright cylinder around its object for the ray test. Header-only, so
// that the benchmark can use it too.
#pragma once

#include <cmath>
#include <vector>

#include "platform/basic_types.h"
#include "foundation/maths.h"
#include "interface/picking.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "units/monsters.h"
#include "world/objects.h"

struct pick_frame {
    render_view view{};
    std::vector<skelmodel_draw_item> items;
    f32 radius_cells = 0.5f;   // of each model's cylinder
    f32 height_cells = 1.0f;

    static pick_frame *&current()
    {
        static pick_frame *frame = nullptr;
        return frame;
    }

    // A camera at (x, y, z) looking along the facing, tilted by the elevation
    // (negative looks down), into a width x height view of the given field of view.
    void look(i32 x, i32 y, i32 z, angle facing, angle elevation, i16 width = 640, i16 height = 480,
        f32 field_of_view = 60.0f)
    {
        initialize_maths();
        view = render_view{};
        view.camera = {x, y, z};
        view.angles[VIEW_FACING] = facing;
        view.angles[VIEW_ELEVATION] = elevation;
        view.field_of_view = field_of_view;
        view.half_width = i16(width / 2);
        view.half_height = i16(height / 2);
        const double focal = view.half_width / std::tan(double(field_of_view) * 3.141592653589793 / 360.0);
        view.focal_length = i32(focal);
        view.focal_x = view.focal_y = i32(focal + 0.5);
        view.centre_x = view.half_width;
        view.centre_y = view.half_height;
        build_camera_matrix(view.matrix, facing, elevation);
    }

    // Every live unit's model, in unit order.
    void draw_units()
    {
        items.clear();
        for (i16 unit = 0; unit < monster_data_array.high_index; unit++) {
            const monster_data *monster = get_monster(unit);
            if (!monster || monster->object < 0) continue;
            const object_data *object = get_object(monster->object);
            if (object && object->model_instance >= 0) items.push_back({object->model_instance, 255, 0});
        }
    }

    static const render_view *view_source() { return current() ? &current()->view : nullptr; }
    static i32 model_source(const skelmodel_draw_item **out)
    {
        *out = current() ? current()->items.data() : nullptr;
        return current() ? i32(current()->items.size()) : 0;
    }
    // Where the ray enters the cylinder, in cells; none when it misses.
    static f32 cylinder_distance(i16 instance, const f32 origin[3], const f32 direction[3])
    {
        const skelmodel *model = get_skelmodel(instance);
        if (!model || !current()) return SKELMODEL_RAY_NO_HIT;
        const object_data *object = get_object(model->owner);
        const f32 cx = f32(object->position.x) / 512.0f, cy = f32(object->position.y) / 512.0f;
        const f32 base = f32(object->position.z) / 512.0f, r = current()->radius_cells;
        const f32 ox = origin[0] - cx, oy = origin[1] - cy;
        const f32 a = direction[0] * direction[0] + direction[1] * direction[1];
        const f32 b = 2.0f * (ox * direction[0] + oy * direction[1]);
        const f32 c = ox * ox + oy * oy - r * r;
        if (a <= 0.0f) return SKELMODEL_RAY_NO_HIT;
        const f32 discriminant = b * b - 4.0f * a * c;
        if (discriminant < 0.0f) return SKELMODEL_RAY_NO_HIT;
        const f32 near = (-b - std::sqrt(discriminant)) / (2.0f * a);
        const f32 far = (-b + std::sqrt(discriminant)) / (2.0f * a);
        for (f32 t : {near, far}) {
            const f32 z = origin[2] + direction[2] * t;
            if (t > 0.0f && z >= base && z <= base + current()->height_cells) return t;
        }
        return SKELMODEL_RAY_NO_HIT;
    }

    void install()
    {
        current() = this;
        static const picking_sources sources = {view_source, model_source, cylinder_distance};
        set_picking_sources(&sources);
    }
    ~pick_frame()
    {
        if (current() == this) {
            current() = nullptr;
            set_picking_sources(nullptr);
        }
    }
};
