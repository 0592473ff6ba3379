/*
 * Wraps GL calls in functions that take plain integers and pointers, so that callers need no GL
 * header. loadGlad has to succeed, with a context current, before any other function here is
 * called, since the rest go through the pointers it fills in. The state lives mostly in the
 * context: a bind call picks the object that later data, storage and attachment calls act on.
 * windowBufferIs does more than forward: it draws single points and counts the samples they leave
 * to learn how large the window's framebuffer is.
 */
#include "bridge/gles3-export.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace bridge {

// GL's unsigned enums held as signed 32-bit values; bufferData, createShader and drawArrays cast
// them back to GLenum.
const std::int32_t STATIC_DRAW = GL_STATIC_DRAW;
const std::int32_t TRIANGLES = GL_TRIANGLES;
const std::int32_t FRAGMENT_SHADER = GL_FRAGMENT_SHADER;
const std::int32_t VERTEX_SHADER = GL_VERTEX_SHADER;
const std::int32_t NO_ERROR = GL_NO_ERROR;
const std::int32_t OUT_OF_MEMORY = GL_OUT_OF_MEMORY;

int loadGlad() { return gladLoadGL(glfwGetProcAddress); }

void viewport(int width, int height) { glViewport(0, 0, width, height); }

void viewportFrom(int bottom, int width, int height) { glViewport(0, bottom, width, height); }

void maxViewportSize(int& width, int& height)
{
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    width = dims[0];
    height = dims[1];
}

void clearColor(float r, float g, float b, float a) { glClearColor(r, g, b, a); }

void clear() { glClear(GL_COLOR_BUFFER_BIT); }

void scissorTo(int left, int bottom, int right, int top)
{
    glEnable(GL_SCISSOR_TEST);
    // GL wants a size, not a far corner: (10, 20) to (30, 25) becomes 20 wide and 5 high. A right
    // below left would give a negative width, which GL rejects, keeping the old rectangle.
    glScissor(left, bottom, right - left, top - bottom);
}

void endScissor() { glDisable(GL_SCISSOR_TEST); }

std::uint32_t createBuffer()
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    return buffer;
}

void bindBuffer(std::uint32_t buffer) { glBindBuffer(GL_ARRAY_BUFFER, buffer); }

void bufferData(const float* data, int count, int usage)
{
    // Widened before multiplying, as the byte count can pass what an int holds: 600,000,000 floats
    // are 2,400,000,000 bytes.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<std::int64_t>(count) * 4), data,
                 static_cast<GLenum>(usage));
}

void bufferSubData(int first, const float* data, int count)
{
    // GL rejects a range that runs past the buffer's storage and writes nothing, so first + count
    // must stay within bufferFloats().
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(static_cast<std::int64_t>(first) * 4),
                    static_cast<GLsizeiptr>(static_cast<std::int64_t>(count) * 4), data);
}

int bufferFloats()
{
    GLint size = 0;
    // With no buffer bound the query fails and leaves size at 0, so the answer is 0 floats.
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return size / 4;
}

std::uint32_t createShader(int type) { return glCreateShader(static_cast<GLenum>(type)); }

void shaderSource(std::uint32_t shader, const char* source) { glShaderSource(shader, 1, &source, nullptr); }

void compileShader(std::uint32_t shader) { glCompileShader(shader); }

void deleteShader(std::uint32_t shader) { glDeleteShader(shader); }

void vertexAttribPointer(std::uint32_t index, int size, int stride, int offset)
{
    // Only the stride is scaled: 5 floats become 20 bytes, while a third float's offset has to
    // arrive as 8. The pointer argument is really an offset into the buffer bound at this moment,
    // which the attribute keeps using after another is bound.
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride * 4,
                          reinterpret_cast<const void*>(static_cast<std::intptr_t>(offset)));
}

void enableVertexAttribArray(std::uint32_t index) { glEnableVertexAttribArray(index); }

void uniformInt(std::uint32_t program, const char* name, int value)
{
    glUseProgram(program);
    // The program must be linked by now. A name it has no active uniform for gives location -1,
    // which glUniform1i ignores without an error.
    glUniform1i(glGetUniformLocation(program, name), value);
}

std::uint32_t createProgram() { return glCreateProgram(); }

void attachShader(std::uint32_t program, std::uint32_t shader) { glAttachShader(program, shader); }

void linkProgram(std::uint32_t program) { glLinkProgram(program); }

void useProgram(std::uint32_t program) { glUseProgram(program); }

void drawArrays(int mode, int first, int count) { glDrawArrays(static_cast<GLenum>(mode), first, count); }

std::uint32_t createFramebuffer()
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    return framebuffer;
}

std::uint32_t createRenderbuffer()
{
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    return renderbuffer;
}

void bindFramebuffer(std::uint32_t framebuffer) { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }

void bindReadFramebuffer(std::uint32_t framebuffer) { glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer); }

void bindDrawFramebuffer(std::uint32_t framebuffer) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer); }

void bindRenderbuffer(std::uint32_t renderbuffer) { glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer); }

void renderbufferStorageMultisample(int samples, int width, int height)
{
    // The driver may give more samples than asked for; renderbufferSamples tells how many the
    // bound renderbuffer really got.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
}

void framebufferRenderbuffer(std::uint32_t renderbuffer)
{
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
}

bool framebufferComplete() { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }

int renderbufferSamples()
{
    GLint samples = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    return samples;
}

int framebufferSamples()
{
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    return samples;
}

void blitFramebuffer(int width, int height)
{
    // Copies from the read framebuffer to the draw framebuffer, so both are bound first. Source
    // and target are the same size, so nothing is scaled, and a multisample source is resolved on
    // the way. An enabled scissor also limits what is written.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void blitFramebufferTo(int width, int height, int bottom)
{
    glBlitFramebuffer(0, 0, width, height, 0, bottom, width, bottom + height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void blitFramebufferPart(int left, int bottom, int right, int top)
{
    glBlitFramebuffer(left, bottom, right, top, left, bottom, right, top, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

std::uint32_t createTexture()
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The parameters below go to the bound texture, so binding comes first.
    glBindTexture(GL_TEXTURE_2D, texture);
    // Without mipmaps the default filter leaves a texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

void bindTexture(std::uint32_t texture) { glBindTexture(GL_TEXTURE_2D, texture); }

void textureStorage(int width, int height)
{
    // The null pointer reserves storage without filling it: the texels are undefined until drawn.
    // Calling it again replaces the earlier storage.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
}

void framebufferTexture(std::uint32_t texture)
{
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

void multisample(bool on)
{
    if (on) {
        glEnable(GL_MULTISAMPLE);
    } else {
        glDisable(GL_MULTISAMPLE);
    }
}

// Reading an error also clears it, so a second call does not report the same one again.
int getError() { return static_cast<int>(glGetError()); }

namespace {

// A program that draws a point at the centre of the viewport.
GLuint pointProgram()
{
    // Built at the first call and kept; 0 is never a program's name, so it marks one not yet made.
    // The name belongs to the context current at that call.
    static GLuint program = 0;
    if (program != 0) {
        return program;
    }
    const char* vertexSource = "#version 300 es\n"
                               "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); gl_PointSize = 1.0; }\n";
    const char* fragmentSource = "#version 300 es\n"
                                 "precision mediump float;\n"
                                 "out vec4 colour;\n"
                                 "void main() { colour = vec4(1.0); }\n";
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vertex, 1, &vertexSource, nullptr);
    glCompileShader(vertex);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &fragmentSource, nullptr);
    glCompileShader(fragment);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Still attached, the shaders are only marked here and go when the program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// Whether a point drawn at the window's pixel (x, y) reaches the
// framebuffer: it does not outside it. One query serves every point.
bool pixelDrawn(int x, int y)
{
    static GLuint query = 0;
    if (query == 0) {
        glGenQueries(1, &query);
    }
    // A viewport of one pixel puts the shader's point at that pixel's centre, so the same program
    // can test any position.
    glViewport(x, y, 1, 1);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    glDrawArrays(GL_POINTS, 0, 1);
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint passed = 0;
    // Waits until the GPU has the count. In a multisample framebuffer one point may pass several
    // samples, hence the test against 0 rather than 1.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &passed);
    return passed != 0;
}

} // namespace

bool windowBufferIs(int width, int height)
{
    // Drawn, not read: a read from a framebuffer the driver left partly at
    // an old size can read past the end of its colour buffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glUseProgram(pointProgram());
    // Samples are still counted with colour writes off, so the probing leaves the picture
    // unchanged.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // For 800 x 600 the point at (799, 599) must land, and those at (800, 599) and (799, 600) must
    // not. A smaller buffer fails the first test, a wider one the second, a higher one the third.
    // An enabled scissor would drop points too and falsify the answer.
    const bool fit =
        pixelDrawn(width - 1, height - 1) && !pixelDrawn(width, height - 1) && !pixelDrawn(width - 1, height);
    // Sets all four channels writable, whatever the mask was before; the viewport follows because
    // pixelDrawn moved it.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);
    return fit;
}

void finish() { glFinish(); }

void flush() { glFlush(); }

bool shaderCompiled(std::uint32_t shader)
{
    // Starts as false, so a query that itself fails counts as not compiled.
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

// capacity includes the closing null; a longer log is cut to fit.
void shaderInfoLog(std::uint32_t shader, char* text, int capacity)
{
    glGetShaderInfoLog(shader, capacity, nullptr, text);
}

bool programLinked(std::uint32_t program)
{
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

void programInfoLog(std::uint32_t program, char* text, int capacity)
{
    glGetProgramInfoLog(program, capacity, nullptr, text);
}

} // namespace bridge
