import "./fonts.css";
import "./styles.css";
import { render } from "preact";
import { adoptTokenFromAddress, connect } from "./api";
import { Frame } from "./frame/frame";

const root = document.getElementById("root");
if (!root) throw new Error("Could not find root element to mount to");

adoptTokenFromAddress();
connect();
render(<Frame />, root);
