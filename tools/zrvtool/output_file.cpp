#include "output_file.h"

#include "util.h"

namespace zrvtool {

namespace {

struct opened_input {
    std::string path;
    file_info id;
};

std::vector<opened_input>& opened_inputs() {
    static std::vector<opened_input> inputs;
    return inputs;
}

}  // namespace

void remember_input(const std::string& path, std::FILE* stream) {
    // Only regular files: a device or a FIFO read and written is what was asked for.
    file_info id = sys_stream_file_info(stream);
    if (id.exists && id.regular) opened_inputs().push_back({path == "-" ? "standard input" : path, id});
}

void output_file::open(const std::string& path, bool secret) {
    if (path == "-") {
        m_to_stdout = true;
        return;
    }
    const file_info target = sys_file_info(path);
    for (const auto& input : opened_inputs())
        if (sys_same_file(target, input.id))
            throw usage_error(path + " is also an input of this command (" + input.path +
                              "): writing it would destroy what is read");
    std::string error;
    if (!m_file.open(path, secret ? 0600 : sys_default_file_mode(), &error)) throw tool_error(error);
}

void output_file::write(const void* bytes, size_t n) {
    if (m_to_stdout) {
        if (n && std::fwrite(bytes, 1, n, stdout) != n) throw tool_error("cannot write to standard output");
        return;
    }
    std::string error;
    if (!m_file.write(bytes, n, &error)) throw tool_error(error);
}

void output_file::commit() {
    if (m_to_stdout) {
        if (std::fflush(stdout) != 0) throw tool_error("cannot write to standard output");
        return;
    }
    std::string error;
    if (!m_file.commit(&error)) throw tool_error(error);
}

void write_file(const std::string& path, const uint8_t* bytes, size_t n, bool secret) {
    output_file out;
    out.open(path, secret);
    out.write(bytes, n);
    out.commit();
}

void check_distinct_paths(const std::vector<named_path>& inputs, const std::vector<named_path>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path == "-") continue;
        file_info out = sys_file_info(outputs[i].path);
        for (const auto& input : inputs) {
            if (input.path == "-") continue;
            if (sys_same_file(out, sys_file_info(input.path)))
                throw usage_error(outputs[i].option + " " + outputs[i].path + " is also the input " + input.option +
                                  ": writing it would destroy what is read");
        }
        for (size_t j = 0; j < i; ++j) {
            if (outputs[j].path == "-") continue;
            if (sys_same_file(out, sys_file_info(outputs[j].path)))
                throw usage_error(outputs[i].option + " and " + outputs[j].option + " name the same file " +
                                  outputs[i].path + ": one would replace the other");
        }
    }
}

void refuse_to_replace(const named_path& output, bool force) {
    if (force || output.path == "-") return;
    file_info info = sys_file_info(output.path);
    if (info.exists && info.regular)
        throw tool_error(output.path + " already exists; give --force to replace it");
}

}  // namespace zrvtool
