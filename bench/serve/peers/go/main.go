// The Go peer: net/http with ParseMultipartForm(32 << 20), answering the fields and every
// file's size and SHA-256 as JSON; with SAVE_DIR set it also saves every file there. Prints
// "listening on PORT" once it listens on 127.0.0.1.
package main

import (
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
)

type field struct {
	Name  string `json:"name"`
	Value string `json:"value"`
}

type file struct {
	Name     string `json:"name"`
	Filename string `json:"filename"`
	Size     int64  `json:"size"`
	Sha256   string `json:"sha256"`
}

func upload(w http.ResponseWriter, r *http.Request) {
	if err := r.ParseMultipartForm(32 << 20); err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	defer r.MultipartForm.RemoveAll()
	out := struct {
		Fields []field `json:"fields"`
		Files  []file  `json:"files"`
	}{Fields: []field{}, Files: []file{}}
	for name, values := range r.MultipartForm.Value {
		for _, v := range values {
			out.Fields = append(out.Fields, field{name, v})
		}
	}
	for name, headers := range r.MultipartForm.File {
		for _, h := range headers {
			f, err := h.Open()
			if err != nil {
				http.Error(w, err.Error(), http.StatusInternalServerError)
				return
			}
			sum := sha256.New()
			var to io.Writer = sum
			var saved *os.File
			if dir := os.Getenv("SAVE_DIR"); dir != "" {
				if saved, err = os.CreateTemp(dir, "upload-*"); err != nil {
					f.Close()
					http.Error(w, err.Error(), http.StatusInternalServerError)
					return
				}
				to = io.MultiWriter(sum, saved)
			}
			n, err := io.Copy(to, f)
			f.Close()
			if saved != nil {
				if cerr := saved.Close(); err == nil {
					err = cerr
				}
			}
			if err != nil {
				http.Error(w, err.Error(), http.StatusInternalServerError)
				return
			}
			out.Files = append(out.Files, file{name, h.Filename, n, hex.EncodeToString(sum.Sum(nil))})
		}
	}
	w.Header().Set("Content-Type", "application/json")
	json.NewEncoder(w).Encode(out)
}

func main() {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Printf("listening on %d\n", ln.Addr().(*net.TCPAddr).Port)
	http.HandleFunc("/api/upload", upload)
	http.Serve(ln, nil)
}
