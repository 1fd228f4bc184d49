import { render } from "preact";
import { WorkspaceApp } from "./WorkspaceApp";
import "./styles.css";

render(<WorkspaceApp />, document.getElementById("root")!);
