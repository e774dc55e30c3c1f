// The reference reader of the differential test: reads every body of a manifest with Go's
// standard mime/multipart alone and prints, one line per body, what it holds in the JSON shape
// corvane-inspect prints ("status" -4 when the reader reached the closing boundary; on a
// failure 0, with the parts read before it and the error).
//
// usage: reference MANIFEST
//
//	MANIFEST   one line per body: path TAB boundary (TAB anything else)
package main

import (
	"bufio"
	"bytes"
	"crypto/sha256"
	"fmt"
	"io"
	"mime"
	"mime/multipart"
	"os"
	"strings"
)

// jsonString writes s as corvane-inspect does: every byte is one character (the body's byte
// text), and those outside printable ASCII are \u escapes.
func jsonString(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch c {
		case '"':
			b.WriteString(`\"`)
		case '\\':
			b.WriteString(`\\`)
		case '\b':
			b.WriteString(`\b`)
		case '\f':
			b.WriteString(`\f`)
		case '\n':
			b.WriteString(`\n`)
		case '\r':
			b.WriteString(`\r`)
		case '\t':
			b.WriteString(`\t`)
		default:
			if c < 0x20 || c > 0x7e {
				fmt.Fprintf(&b, `\u%04x`, c)
			} else {
				b.WriteByte(c)
			}
		}
	}
	b.WriteByte('"')
	return b.String()
}

func read(body []byte, boundary string) string {
	reader := multipart.NewReader(bytes.NewReader(body), boundary)
	var fields, files []string
	var failure error
	for {
		// Raw parts: the body as sent, whatever Content-Transfer-Encoding says.
		part, err := reader.NextRawPart()
		if err == io.EOF {
			break
		}
		if err != nil {
			failure = err
			break
		}
		data, err := io.ReadAll(part)
		if err != nil {
			failure = err
			break
		}
		// Nothing at all between two delimiters is no part. (Go cannot tell it from a part
		// with an empty header block; the generator gives every other part a header.)
		if len(part.Header) == 0 && len(data) == 0 {
			continue
		}
		params := map[string]string{}
		if disposition := part.Header.Get("Content-Disposition"); disposition != "" {
			_, params, err = mime.ParseMediaType(disposition)
			if err != nil {
				failure = fmt.Errorf("Content-Disposition %q: %v", disposition, err)
				break
			}
		}
		// A file is a part with a filename parameter, even an empty one (FileName() would
		// also strip a path).
		if filename, ok := params["filename"]; ok {
			// A file input with no file chosen (no name, no bytes) is marked as such.
			empty := ""
			if filename == "" && len(data) == 0 {
				empty = `, "empty": true`
			}
			files = append(files, fmt.Sprintf(
				`{"name": %s, "filename": %s, "mimetype": %s, "size": %d, "sha256": "%x"%s}`,
				jsonString(params["name"]), jsonString(filename),
				jsonString(part.Header.Get("Content-Type")), len(data), sha256.Sum256(data), empty))
		} else {
			fields = append(fields, fmt.Sprintf(`{"name": %s, "value": %s}`,
				jsonString(params["name"]), jsonString(string(data))))
		}
	}
	status, errorJSON := -4, "null"
	if failure != nil {
		status = 0
		errorJSON = fmt.Sprintf(`{"number": 0, "source": "mime/multipart", "description": %s}`,
			jsonString(failure.Error()))
	}
	return fmt.Sprintf(`{"status": %d, "size": %d, "fields": [%s], "files": [%s], "error": %s}`,
		status, len(body), strings.Join(fields, ", "), strings.Join(files, ", "), errorJSON)
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: reference MANIFEST")
		os.Exit(2)
	}
	manifest, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, "reference:", err)
		os.Exit(2)
	}
	defer manifest.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	lines := bufio.NewScanner(manifest)
	for lines.Scan() {
		columns := strings.Split(lines.Text(), "\t")
		if len(columns) < 2 {
			fmt.Fprintln(os.Stderr, "reference: a manifest line needs path TAB boundary")
			os.Exit(2)
		}
		body, err := os.ReadFile(columns[0])
		if err != nil {
			fmt.Fprintln(os.Stderr, "reference:", err)
			os.Exit(2)
		}
		fmt.Fprintln(out, read(body, columns[1]))
	}
	if err := lines.Err(); err != nil {
		fmt.Fprintln(os.Stderr, "reference:", err)
		os.Exit(2)
	}
}
