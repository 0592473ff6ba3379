#pragma once

#include <cstdint>

// OpenGL through the loaded entry points: each function forwards to one GL
// call, except the few that say what more they do. Buffers are always GL_ARRAY_BUFFER and attributes always GL_FLOAT;
// counts and strides are in floats, attribute offsets in bytes.
namespace bridge {

extern const std::int32_t STATIC_DRAW;
extern const std::int32_t TRIANGLES;
extern const std::int32_t FRAGMENT_SHADER;
extern const std::int32_t VERTEX_SHADER;
extern const std::int32_t NO_ERROR;
extern const std::int32_t OUT_OF_MEMORY;

// Loads the GL entry points with glfwGetProcAddress; nonzero on success.
int loadGlad();
void viewport(int width, int height);
// The viewport with its lower edge at bottom instead of 0.
void viewportFrom(int bottom, int width, int height);
// The largest viewport the driver draws (GL_MAX_VIEWPORT_DIMS).
void maxViewportSize(int& width, int& height);
void clearColor(float r, float g, float b, float a);
void clear();
// Clears and draws only within the rectangle from (left, bottom) to (right,
// top), exclusive, until the scissor is ended: the test enabled and the
// rectangle set.
void scissorTo(int left, int bottom, int right, int top);
void endScissor();
std::uint32_t createBuffer();
void bindBuffer(std::uint32_t buffer);
void bufferData(const float* data, int count, int usage); // data may be null: storage alone
// count floats written into the bound buffer from float first on.
void bufferSubData(int first, const float* data, int count);
// How many floats the bound buffer's storage holds.
int bufferFloats();
std::uint32_t createShader(int type);
void shaderSource(std::uint32_t shader, const char* source);
void compileShader(std::uint32_t shader);
void deleteShader(std::uint32_t shader);
void vertexAttribPointer(std::uint32_t index, int size, int stride, int offset);
void enableVertexAttribArray(std::uint32_t index);
// Sets the int uniform called name of the program, which is then in use:
// the program made current, its location looked up, the value set.
void uniformInt(std::uint32_t program, const char* name, int value);
std::uint32_t createProgram();
void attachShader(std::uint32_t program, std::uint32_t shader);
void linkProgram(std::uint32_t program);
void useProgram(std::uint32_t program);
void drawArrays(int mode, int first, int count);

// Offscreen drawing: framebuffers always have one renderbuffer or texture as
// their colour attachment, renderbuffers are always GL_RGBA8, and blits copy
// the colour of the rectangle (0, 0, width, height) as it is.
std::uint32_t createFramebuffer();
std::uint32_t createRenderbuffer();
void bindFramebuffer(std::uint32_t framebuffer); // for drawing and reading
void bindReadFramebuffer(std::uint32_t framebuffer);
void bindDrawFramebuffer(std::uint32_t framebuffer);
void bindRenderbuffer(std::uint32_t renderbuffer);
void renderbufferStorageMultisample(int samples, int width, int height);
void framebufferRenderbuffer(std::uint32_t renderbuffer);
bool framebufferComplete();
int renderbufferSamples();
int framebufferSamples(); // of the bound draw framebuffer
void blitFramebuffer(int width, int height);
// The same rectangle copied with its lower edge at bottom.
void blitFramebufferTo(int width, int height, int bottom);
// The rectangle from (left, bottom) to (right, top), exclusive, copied in place.
void blitFramebufferPart(int left, int bottom, int right, int top);
// Textures are always GL_TEXTURE_2D, GL_RGBA8, one level, nearest texels.
// A texture name, bound, with nearest filtering set for both directions.
std::uint32_t createTexture();
void bindTexture(std::uint32_t texture);
// Storage of width x height for the bound texture; 0 x 0 frees it.
void textureStorage(int width, int height);
// The texture as the bound framebuffer's colour attachment.
void framebufferTexture(std::uint32_t texture);
// Off, what is drawn into a multisample framebuffer gives each sample of a
// pixel its centre's value.
void multisample(bool on);
int getError();
// getError, asked right after storage is made. In a file of its own, so
// that a test program can link a stand-in that makes storage fail.
int storageError();
// Whether the window's framebuffer is width x height, as points drawn (in
// no colour) at its far corner and beyond it tell: a point outside the
// framebuffer reaches none of it; nothing is read from it. Waits for the
// drawing given so far; leaves a program of its own in use and the
// viewport at (0, 0, width, height).
bool windowBufferIs(int width, int height);
// Returns once every GL command given so far has been carried out.
void finish();
// Hands the GL commands given so far on, without waiting for them.
void flush();

// Status queries, used by startup to report a broken shader or program.
bool shaderCompiled(std::uint32_t shader);
void shaderInfoLog(std::uint32_t shader, char* text, int capacity);
bool programLinked(std::uint32_t program);
void programInfoLog(std::uint32_t program, char* text, int capacity);

} // namespace bridge
