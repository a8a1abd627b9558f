// The launcher window: GLFW for the native window, Dear ImGui for the content, OpenGL
// 3.2 core for rendering. The window polls the shared status every 50 ms (the worker
// never wakes it), turns each copy into a view model and draws a frame of exactly that
// view, but only when the picture can have changed: a new view, input, or the spinner
// and the unfinished bar, which move by themselves. A still window costs next to nothing.

#include "ui/window.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include "config/product.h"
#include "platform/window_frame.h"
#include "ui/view_model.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace vexa::ui {
namespace {

// Window and layout, in logical points.
constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 300;
constexpr double FRAME_INTERVAL_SECONDS = 0.05;
constexpr float DEFAULT_FONT_SIZE = 13.0F;
constexpr float TITLE_FONT_SIZE = 18.0F;
constexpr float FOOTER_FONT_SIZE = 10.0F;
constexpr float LOGO_SIZE = 64.0F;
constexpr float SPACE_TOP = 20.0F;
constexpr float SPACE_AFTER_LOGO = 12.0F;
constexpr float SPACE_AFTER_TITLE = 24.0F;
constexpr float SPACE_BEFORE_FOOTER = 12.0F;
constexpr float SPACE_BEFORE_CLOSE = 8.0F;
constexpr float SPACE_BEFORE_INDICATOR = 16.0F;
constexpr float MIN_BAR_WIDTH = 96.0F;
constexpr ImU32 ERROR_COLOUR = IM_COL32(220, 50, 50, 255);

// GLFW reports failures through a callback; the latest description is the error text.
std::string& glfw_error_text() {
    static std::string text;
    return text;
}

void record_glfw_error(int /*code*/, const char* description) {
    glfw_error_text() = description != nullptr ? description : "";
}

std::string ui_error(std::string_view fallback) {
    const std::string& reported = glfw_error_text();
    return fmt::format("UI error: {}", reported.empty() ? fallback : std::string_view(reported));
}

// The logo is stored premultiplied, so it is blended as premultiplied; the backend's own
// state (straight alpha) is restored right after it.
void use_premultiplied_blending(const ImDrawList* /*list*/, const ImDrawCmd* /*cmd*/) {
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

struct GlfwSession {
    GlfwSession() = default;
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
    ~GlfwSession() { glfwTerminate(); }
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The Dear ImGui context with its GLFW and OpenGL 3 backends, torn down in reverse.
class ImGuiSession {
  public:
    ImGuiSession() { ImGui::CreateContext(); }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;
    ~ImGuiSession() {
        if (renderer_) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (platform_) {
            ImGui_ImplGlfw_Shutdown();
        }
        ImGui::DestroyContext();
    }

    bool init(GLFWwindow* window) {
        platform_ = ImGui_ImplGlfw_InitForOpenGL(window, true);
        renderer_ = platform_ && ImGui_ImplOpenGL3_Init("#version 150");
        return renderer_;
    }

  private:
    bool platform_ = false;
    bool renderer_ = false;
};

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::ptrdiff_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0) {
        return 4;
    }
    if (byte >= 0xE0) {
        return 3;
    }
    if (byte >= 0xC0) {
        return 2;
    }
    return 1;
}

// The lines of a text wrapped at `wrap_width`: each paragraph (split at '\n') on
// lines of its own, blanks at the wrap points dropped.
std::vector<std::string_view> wrapped_lines(std::string_view text, ImFont* font, float font_size,
                                            float wrap_width) {
    const float scale = font_size / font->FontSize;
    std::vector<std::string_view> lines;
    const char* const end = text.data() + text.size();
    const char* paragraph = text.data();
    while (true) {
        const char* paragraph_end = std::find(paragraph, end, '\n');
        const char* s = paragraph;
        do {
            const char* line_end = font->CalcWordWrapPositionA(scale, s, paragraph_end, wrap_width);
            if (line_end == s && s < paragraph_end) {
                // Not even one character fits: take one whole UTF-8 character anyway.
                line_end = std::min(s + utf8_sequence_length(*s), paragraph_end);
            }
            const char* trimmed = line_end;
            while (trimmed > s && (trimmed[-1] == ' ' || trimmed[-1] == '\t')) {
                --trimmed;
            }
            lines.emplace_back(s, static_cast<std::size_t>(trimmed - s));
            s = line_end;
            while (s < paragraph_end && (*s == ' ' || *s == '\t')) {
                ++s;
            }
        } while (s < paragraph_end);
        if (paragraph_end == end) {
            break;
        }
        paragraph = paragraph_end + 1;
    }
    return lines;
}

// Draws one horizontally centred block of text, wrapped at the column's width; each
// line is centred on its own and the block takes one layout item. With `max_lines`, a
// longer text is cut after that many lines and its last line ends with "...".
void centred_text(std::string_view text, ImFont* font, ImU32 colour,
                  std::optional<std::size_t> max_lines = std::nullopt) {
    ImGui::PushFont(font);
    const float wrap_width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const float font_size = ImGui::GetFontSize();
    const float line_height = ImGui::GetTextLineHeight();

    const std::vector<std::string_view> wrapped = wrapped_lines(text, font, font_size, wrap_width);
    std::vector<std::string> clipped;
    std::vector<std::string_view> lines;
    if (max_lines && wrapped.size() > *max_lines) {
        clipped = clip_lines(wrapped, *max_lines, [&](std::string_view line) {
            return font->CalcTextSizeA(font_size, FLT_MAX, 0.0F, line.data(),
                                       line.data() + line.size())
                       .x <= wrap_width;
        });
        lines.assign(clipped.begin(), clipped.end());
    } else {
        lines = wrapped;
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char* b = lines[i].data();
        const char* e = b + lines[i].size();
        const float width = font->CalcTextSizeA(font_size, FLT_MAX, 0.0F, b, e).x;
        const ImVec2 at(std::floor(origin.x + (wrap_width - width) * 0.5F),
                        origin.y + static_cast<float>(i) * line_height);
        draw_list->AddText(font, font_size, at, colour, b, e);
    }
    ImGui::Dummy(ImVec2(wrap_width, static_cast<float>(lines.size()) * line_height));
    ImGui::PopFont();
}

// Places the next item of the given width in the middle of the column.
void centre_next(float width) {
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0F) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::floor(free * 0.5F));
    }
}

// Notes that something happened to the window that the next frame has to show: pointer
// motion, buttons, wheel, keys, text, focus, the pointer entering or leaving, the window
// being exposed, iconified or restored. The window draws only when something changed,
// so every event the toolkit reacts to must lead to a frame.
class InputEvents {
  public:
    void watch(GLFWwindow* window) {
        glfwSetWindowUserPointer(window, this);
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note(w); });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note(w); });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note(w); });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note(w); });
        glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note(w); });
        glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note(w); });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note(w); });
        glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note(w); });
        glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { note(w); });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note(w); });
        glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { note(w); });
    }

    // Whether anything happened since the last call.
    bool take() { return std::exchange(seen_, false); }

  private:
    static void note(GLFWwindow* window) {
        if (auto* self = static_cast<InputEvents*>(glfwGetWindowUserPointer(window))) {
            self->seen_ = true;
        }
    }

    bool seen_ = false;
};

class LauncherWindow {
  public:
    LauncherWindow(base::StatusHandle status, GLFWwindow* window, RgbaImage logo, float scale)
        : status_(std::move(status)),
          window_(window),
          logo_image_(std::move(logo)),
          scale_(scale) {}

    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    ~LauncherWindow() {
        if (logo_texture_) {
            glDeleteTextures(1, &*logo_texture_);
        }
    }

    // One font atlas entry per size: the default, the title's and the footer's.
    void load_fonts() {
        ImGuiIO& io = ImGui::GetIO();
        body_font_ = add_default_font(io, DEFAULT_FONT_SIZE);
        title_font_ = add_default_font(io, TITLE_FONT_SIZE);
        footer_font_ = add_default_font(io, FOOTER_FONT_SIZE);
        add_em_dash(io, {{body_font_, DEFAULT_FONT_SIZE},
                         {title_font_, TITLE_FONT_SIZE},
                         {footer_font_, FOOTER_FONT_SIZE}});
    }

    // Polls the status every 50 ms until the window closes, drawing a frame only when
    // the schedule says the picture may have changed.
    void run(InputEvents& input) {
        RedrawSchedule schedule;
        while (glfwWindowShouldClose(window_) != GLFW_TRUE) {
            const ViewModel view = view_model(status_->snapshot());
            if (view.close) {
                // The worker asked for the close: nothing more is drawn.
                glfwSetWindowShouldClose(window_, GLFW_TRUE);
                break;
            }
            if (schedule.frame_due(view, input.take())) {
                draw_frame(view);
            }
            // Wakes on input at once; otherwise polls the status again after 50 ms.
            glfwWaitEventsTimeout(FRAME_INTERVAL_SECONDS);
        }
    }

  private:
    void draw_frame(const ViewModel& view) {
        upload_logo();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw_panel(view);
        ImGui::Render();

        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        const ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        glClearColor(background.x, background.y, background.z, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

    ImFont* add_default_font(ImGuiIO& io, float size) {
        // The settings AddFontDefault uses on its own, with only the size changed.
        ImFontConfig config;
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        config.SizePixels = std::round(size * scale_);
        return io.Fonts->AddFontDefault(&config);
    }

    // The built-in font has no em dash (one of the status texts uses it), so each size
    // gets one: a bar one cell wide, level with the hyphen. Run before the atlas is built;
    // it builds the atlas, and the renderer uploads it as it is.
    void add_em_dash(ImGuiIO& io, std::initializer_list<std::pair<ImFont*, float>> fonts) const {
        constexpr ImWchar EM_DASH = 0x2014;
        struct Added {
            ImFont* font;
            int rect;
            int thickness;
        };
        std::vector<Added> added;
        for (const auto& [font, points_size] : fonts) {
            const float size = std::round(points(points_size));
            // The built-in font's cell is 7 of every 13 pixels wide (advances snap to pixels).
            const float advance = std::round(size * 7.0F / 13.0F);
            const int thickness = std::max(1, static_cast<int>(std::round(size / 13.0F)));
            const int rect = io.Fonts->AddCustomRectFontGlyph(
                font, EM_DASH, static_cast<int>(advance), thickness, advance, ImVec2(0.0F, 0.0F));
            added.push_back({font, rect, thickness});
        }
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        for (const Added& a : added) {
            const ImFontAtlasCustomRect* rect = io.Fonts->GetCustomRectByIndex(a.rect);
            for (int y = rect->Y; y < rect->Y + rect->Height; ++y) {
                auto* row =
                    reinterpret_cast<ImU32*>(pixels) + static_cast<std::ptrdiff_t>(y) * width;
                std::fill(row + rect->X, row + rect->X + rect->Width, IM_COL32_WHITE);
            }
            const ImFontGlyph* hyphen = a.font->FindGlyphNoFallback('-');
            auto* dash = const_cast<ImFontGlyph*>(a.font->FindGlyphNoFallback(EM_DASH));
            if (hyphen != nullptr && dash != nullptr) {
                const float middle = (hyphen->Y0 + hyphen->Y1) * 0.5F;
                dash->Y0 = std::round(middle - static_cast<float>(a.thickness) * 0.5F);
                dash->Y1 = dash->Y0 + static_cast<float>(a.thickness);
            }
        }
    }

    float points(float value) const { return value * scale_; }

    // Vertical space of the given height between two neighbours (on top of the item
    // spacing that separates any two widgets).
    void space(float value) const {
        ImGui::Dummy(ImVec2(0.0F, std::max(0.0F, points(value) - ImGui::GetStyle().ItemSpacing.y)));
    }

    // How far space(value) moves the cursor down: its own height and the item spacing after it.
    float space_height(float value) const {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        return std::max(0.0F, points(value) - spacing) + spacing;
    }

    // The logo texture is made once, on the first frame that draws: linear filtering,
    // clamped edges, no mipmaps, premultiplied alpha.
    void upload_logo() {
        if (logo_texture_ || !logo_image_) {
            return;
        }
        const RgbaImage image = premultiply_alpha(std::move(*logo_image_));
        logo_image_.reset();
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        logo_texture_ = texture;
    }

    void draw_panel(const ViewModel& view) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin("##launcher", nullptr, flags);

        space(SPACE_TOP);
        if (logo_texture_) {
            const float size = points(LOGO_SIZE);
            centre_next(size);
            ImDrawList* draw_list = ImGui::GetWindowDrawList();
            draw_list->AddCallback(use_premultiplied_blending, nullptr);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*logo_texture_)),
                         ImVec2(size, size));
            draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        }
        space(SPACE_AFTER_LOGO);
        centred_text(view.title, title_font_, ImGui::GetColorU32(ImGuiCol_Text));
        space(SPACE_AFTER_TITLE);

        if (view.area == ViewModel::StatusArea::Error) {
            draw_error(view);
        } else {
            draw_progress(view);
        }

        space(SPACE_BEFORE_FOOTER);
        centred_text(view.footer, footer_font_, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        ImGui::End();
    }

    void draw_error(const ViewModel& view) {
        centred_text(view.text, body_font_, ERROR_COLOUR, error_lines_that_fit());
        space(SPACE_BEFORE_CLOSE);
        constexpr const char* label = "Close";
        const float width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0F;
        centre_next(width);
        if (ImGui::Button(label)) {
            // The rest of this frame is still drawn; the loop ends before the next one.
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
        }
    }

    // How many lines of error text fit between the cursor and what must stay visible
    // below them: the space, the Close button, the space and the footer, inside the
    // window's bottom margin. A longer error is cut; its full text is in the log.
    std::size_t error_lines_that_fit() const {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float bottom = viewport->WorkPos.y + viewport->WorkSize.y - style.WindowPadding.y;
        const float below = style.ItemSpacing.y + space_height(SPACE_BEFORE_CLOSE) +
                            ImGui::GetFrameHeight() + style.ItemSpacing.y +
                            space_height(SPACE_BEFORE_FOOTER) + footer_font_->FontSize;
        const float room = bottom - ImGui::GetCursorScreenPos().y - below;
        const float line_height = body_font_->FontSize;
        return room >= line_height ? static_cast<std::size_t>(room / line_height) : 1;
    }

    void draw_progress(const ViewModel& view) {
        centred_text(view.text, body_font_, ImGui::GetColorU32(ImGuiCol_Text));
        space(SPACE_BEFORE_INDICATOR);
        if (view.indicator == ViewModel::Indicator::Spinner) {
            draw_spinner();
        } else {
            const float width = std::max(ImGui::GetContentRegionAvail().x, points(MIN_BAR_WIDTH));
            centre_next(width);
            ImGui::ProgressBar(view.bar_fraction, ImVec2(width, 0.0F), view.bar_text.c_str());
        }
    }

    // A rotating three-quarter arc, one standard control height across.
    static void draw_spinner() {
        const float size = ImGui::GetFrameHeight();
        centre_next(size);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(size, size));
        const float thickness = std::max(1.0F, size / 10.0F);
        const float radius = size * 0.5F - thickness;
        const ImVec2 centre(origin.x + size * 0.5F, origin.y + size * 0.5F);
        constexpr float TURNS_PER_SECOND = 0.75F;
        constexpr float TWO_PI = 6.28318530718F;
        const float start =
            std::fmod(static_cast<float>(ImGui::GetTime()) * TURNS_PER_SECOND, 1.0F) * TWO_PI;
        ImDrawList* draw_list = ImGui::GetWindowDrawList();
        draw_list->PathArcTo(centre, radius, start, start + TWO_PI * 0.75F, 32);
        draw_list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, thickness);
    }

    base::StatusHandle status_;
    GLFWwindow* window_;
    std::optional<RgbaImage> logo_image_;
    std::optional<GLuint> logo_texture_;
    float scale_;
    ImFont* body_font_ = nullptr;
    ImFont* title_font_ = nullptr;
    ImFont* footer_font_ = nullptr;
};

}  // namespace

std::expected<void, std::string> run_window(base::StatusHandle status, RgbaImage image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return std::unexpected(std::string("UI error: the icon image has no valid RGBA pixels"));
    }

    glfw_error_text().clear();
    glfwSetErrorCallback(record_glfw_error);
    if (glfwInit() != GLFW_TRUE) {
        return std::unexpected(ui_error("cannot initialise the window system"));
    }
    GlfwSession session;

    const std::string name(config::PRODUCT_NAME);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Shown once its title bar has only the close button.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The size is in logical points: scaled by the monitor's content scale.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());

    glfw_error_text().clear();
    WindowPtr window(glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, name.c_str(), nullptr, nullptr));
    if (!window) {
        return std::unexpected(ui_error("cannot create the window"));
    }

    // GLFW copies the icon pixels. Some window systems have no window icons; that
    // failure is harmless, so the error it records is discarded.
    GLFWimage icon{image.width, image.height, image.pixels.data()};
    glfwSetWindowIcon(window.get(), 1, &icon);
    glfw_error_text().clear();
    platform::keep_only_close_button(window.get());
    glfwShowWindow(window.get());

    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);

    float scale = 1.0F;
    float y_scale = 1.0F;
    glfwGetWindowContentScale(window.get(), &scale, &y_scale);
    if (!(scale > 0.0F)) {
        scale = 1.0F;
    }

    // Installed before the toolkit's backend, which keeps them and calls them after its
    // own handlers (and puts them back when it shuts down).
    InputEvents input;
    input.watch(window.get());

    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // Close works from the keyboard
    if (scale != 1.0F) {
        ImGui::GetStyle().ScaleAllSizes(scale);
    }
    if (!imgui.init(window.get())) {
        return std::unexpected(ui_error("cannot initialise the OpenGL renderer"));
    }

    LauncherWindow launcher(std::move(status), window.get(), std::move(image), scale);
    launcher.load_fonts();
    launcher.run(input);
    return {};
}

std::expected<void, std::string> run_launcher_window(base::StatusHandle status) {
    auto image = decode_png(embedded_logo_png());
    if (!image) {
        return std::unexpected("Cannot load icon: " + image.error());
    }
    return run_window(std::move(status), std::move(*image));
}

}  // namespace vexa::ui
