#include "bridge/gles3-export.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace bridge {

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
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<std::int64_t>(count) * 4), data,
                 static_cast<GLenum>(usage));
}

void bufferSubData(int first, const float* data, int count)
{
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(static_cast<std::int64_t>(first) * 4),
                    static_cast<GLsizeiptr>(static_cast<std::int64_t>(count) * 4), data);
}

int bufferFloats()
{
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return size / 4;
}

std::uint32_t createShader(int type) { return glCreateShader(static_cast<GLenum>(type)); }

void shaderSource(std::uint32_t shader, const char* source) { glShaderSource(shader, 1, &source, nullptr); }

void compileShader(std::uint32_t shader) { glCompileShader(shader); }

void deleteShader(std::uint32_t shader) { glDeleteShader(shader); }

void vertexAttribPointer(std::uint32_t index, int size, int stride, int offset)
{
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride * 4,
                          reinterpret_cast<const void*>(static_cast<std::intptr_t>(offset)));
}

void enableVertexAttribArray(std::uint32_t index) { glEnableVertexAttribArray(index); }

void uniformInt(std::uint32_t program, const char* name, int value)
{
    glUseProgram(program);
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
    glBindTexture(GL_TEXTURE_2D, texture);
    // Without mipmaps the default filter leaves a texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

void bindTexture(std::uint32_t texture) { glBindTexture(GL_TEXTURE_2D, texture); }

void textureStorage(int width, int height)
{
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

int getError() { return static_cast<int>(glGetError()); }

bool windowBufferIs(int width, int height)
{
    // The pixel at the far corner and the three beyond it: of a buffer of
    // just that size only the first is read.
    constexpr std::uint8_t UNREAD = 0;
    std::uint8_t pixels[2][2][4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(width - 1, height - 1, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // An opaque pixel read has alpha 255; an unread one keeps 0.
    return pixels[0][0][3] != UNREAD && pixels[0][1][3] == UNREAD && pixels[1][0][3] == UNREAD &&
           pixels[1][1][3] == UNREAD;
}

void clearFrontBuffer()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_FRONT);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
    glDrawBuffer(GL_BACK);
}

void finish() { glFinish(); }

void flush() { glFlush(); }

bool shaderCompiled(std::uint32_t shader)
{
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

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
